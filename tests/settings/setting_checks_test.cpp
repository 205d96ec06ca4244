#include "settings/setting_checks.h"

#include <gtest/gtest.h>

#include "text/codepage.h"

namespace verode {
namespace {

TEST(CheckServiceHost, AcceptsHostPortAndHttpsOnly) {
    struct Case {
        const char* value;
        bool accepted;
    };
    const Case cases[] = {
        {"catalogue.example.org", true},
        {"127.0.0.1:8931", true},
        {"https://catalogue.example.org", true},
        {"HTTPS://catalogue.example.org:8443", true},
        {"svc_1.example-lib.cn:1", true},
        {"host:65535", true},
        {"", false},
        {"https://", false},
        {":8931", false},
        {"http://catalogue.example.org", false},
        {"ftp://catalogue.example.org", false},
        {"catalogue.example.org/VeRode.asp", false},
        {"catalogue.example.org:8931/", false},
        {"https://catalogue.example.org/x", false},
        {"catalogue.example.org?x=1", false},
        {"catalogue example.org", false},
        {"catalogue.example.org\t", false},
        {"catalogue.example.org\r", false},
        {"user@catalogue.example.org", false},
        {"图书馆.cn", false},
        {"-", false},
        {".example.org", false},
        {"host:0", false},
        {"host:65536", false},
        {"host:99999999999", false},
        {"host:", false},
        {"host:+80", false},
        {"host:80:81", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(!CheckServiceHost(c.value).has_value(), c.accepted) << "'" << c.value << "'";
    }
}

TEST(CheckOpacHost, TakesNoScheme) {
    EXPECT_FALSE(CheckOpacHost("opac.nlc.cn"));
    EXPECT_FALSE(CheckOpacHost("127.0.0.1:8080"));
    EXPECT_TRUE(CheckOpacHost("https://opac.nlc.cn"));
    EXPECT_TRUE(CheckOpacHost("http://opac.nlc.cn"));
    EXPECT_TRUE(CheckOpacHost("opac.nlc.cn/F"));
    EXPECT_TRUE(CheckOpacHost(""));
}

TEST(CheckWholeNumber, AcceptsDigitsWithinTheRange) {
    struct Case {
        const char* value;
        bool accepted;
    };
    const Case cases[] = {
        {"0", true},   {"1000", true}, {"01000", true}, {"1001", false},
        {"-1", false}, {"+5", false},  {"1.5", false},  {"1e3", false},
        {"", false},   {" 5", false},  {"5ms", false},  {"99999999999999", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(!CheckWholeNumber(c.value, 0, 1000).has_value(), c.accepted) << c.value;
    }
    EXPECT_TRUE(CheckWholeNumber("0", 1, 1000));
}

TEST(CheckCatalogueText, StoresGbkAndRefusesWhatGbkCannotHold) {
    std::string gbk = "unchanged";
    EXPECT_FALSE(CheckCatalogueText("国家图书馆 Lib", gbk));
    EXPECT_EQ(gbk, text::Utf8ToGbk("国家图书馆 Lib"));
    EXPECT_EQ(gbk.size(), 14u);  // five two-byte characters and " Lib"

    gbk = "unchanged";
    for (const char* refused : {"图书馆😀", "\xE5\x9B",
                                "A\x1F"
                                "B",
                                "A\nB", "\x7F"}) {
        EXPECT_TRUE(CheckCatalogueText(refused, gbk)) << refused;
        EXPECT_EQ(gbk, "unchanged") << refused;
    }
    EXPECT_FALSE(CheckCatalogueText("", gbk));
    EXPECT_EQ(gbk, "");
}

}  // namespace
}  // namespace verode
