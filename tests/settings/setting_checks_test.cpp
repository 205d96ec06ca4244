/*
 * Tests the checks applied to single setting values. A check returns an engaged result for a
 * refused value and an empty one for a good value, which is why the tables compare the negation of
 * has_value(). CheckCatalogueText also hands back the converted text through its second argument,
 * and CheckReadableFile is tested against real files.
 */
#include "settings/setting_checks.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "text/codepage.h"

namespace verode {
namespace {

TEST(CheckServiceHost, AcceptsHostPortAndHttpsOnly) {
    struct Case {
        const char* value;
        bool accepted;
    };
    // The scheme may be absent or https in either case, but not http. Ports run from 1 to 65535,
    // so 0 and 65536 are refused, and 99999999999 must not wrap round to a valid number in a
    // 32-bit integer. Even a lone trailing slash counts as a path.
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

TEST(CheckOpacHost, TakesAHostOrAnHttpAddressOfOne) {
    struct Case {
        std::string_view value;
        bool accepted;
    };
    const Case cases[] = {
        {"opac.nlc.cn", true},
        {"127.0.0.1:8080", true},
        {"http://opac.nlc.cn", true},
        {"HTTPS://opac.nlc.cn:8443", true},
        {"https://127.0.0.1:8080", true},
        {"opac.nlc.cn/F", false},
        {"https://opac.nlc.cn/F", false},
        {"http://", false},
        {"https://:443", false},
        {"http://opac.nlc.cn:0", false},
        {"ftp://opac.nlc.cn", false},
        {"z3950://opac.nlc.cn:210", false},
        {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(!CheckOpacHost(c.value).has_value(), c.accepted) << "'" << c.value << "'";
    }
}

TEST(CheckReadableFile, TakesAFileThatCanBeReadOrNothing) {
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("verode-check-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    const std::string file = (folder / "ca.pem").string();
    std::ofstream(file) << "PEM";
    const std::string pipe = (folder / "pipe").string();
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    // An empty path means that no file is configured and is accepted. From here on, true means
    // refused.
    EXPECT_FALSE(CheckReadableFile(""));
    EXPECT_FALSE(CheckReadableFile(file));
    EXPECT_TRUE(CheckReadableFile((folder / "missing.pem").string()));
    EXPECT_TRUE(CheckReadableFile(folder.string()));
    EXPECT_TRUE(CheckReadableFile(pipe));  // and returns at once
    std::filesystem::remove_all(folder);
}

TEST(CheckWholeNumber, AcceptsDigitsWithinTheRange) {
    struct Case {
        const char* value;
        bool accepted;
    };
    // Both ends of the range are included and leading zeros do not matter: "01000" is 1000 and
    // passes, 1001 does not. Signs, blanks and units are refused, not skipped.
    const Case cases[] = {
        {"0", true},   {"1000", true}, {"01000", true}, {"1001", false},
        {"-1", false}, {"+5", false},  {"1.5", false},  {"1e3", false},
        {"", false},   {" 5", false},  {"5ms", false},  {"99999999999999", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(!CheckWholeNumber(c.value, 0, 1000).has_value(), c.accepted) << c.value;
    }
    // The lower bound is enforced too: "0" is all digits but lies below 1.
    EXPECT_TRUE(CheckWholeNumber("0", 1, 1000));
}

TEST(CheckCatalogueText, StoresGbkAndRefusesWhatGbkCannotHold) {
    // The marker shows whether the check wrote to its output argument.
    std::string gbk = "unchanged";
    EXPECT_FALSE(CheckCatalogueText("国家图书馆 Lib", gbk));
    EXPECT_EQ(gbk, text::Utf8ToGbk("国家图书馆 Lib"));
    EXPECT_EQ(gbk.size(), 14u);  // five two-byte characters and " Lib"

    gbk = "unchanged";
    // "\xE5\x9B" is a three-byte UTF-8 character cut after two bytes. The literal with \x1F is
    // split because the B after it would be read as another hex digit.
    for (const char* refused : {"图书馆😀", "\xE5\x9B",
                                "A\x1F"
                                "B",
                                "A\nB", "\x7F"}) {
        EXPECT_TRUE(CheckCatalogueText(refused, gbk)) << refused;
        // A refusal must leave the output as it was, so a caller's earlier text survives a bad
        // value.
        EXPECT_EQ(gbk, "unchanged") << refused;
    }
    // Empty text is accepted and does overwrite the output, unlike a refusal.
    EXPECT_FALSE(CheckCatalogueText("", gbk));
    EXPECT_EQ(gbk, "");
}

}  // namespace
}  // namespace verode
