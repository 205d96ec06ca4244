#include "settings/config_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace verode {
namespace {

using ::testing::HasSubstr;

TEST(ReadConfigEntries, ReadsKeysAcrossCommentsBlanksAndLineEnds) {
    const ConfigReadResult read = ReadConfigEntries(
        "\xEF\xBB\xBF# a comment\r\n"
        "; another = not a key\n"
        "\n"
        "[verode]\r\n"
        "  service_host\t=  catalogue.example.org:8931  \r\n"
        "contact = 电话 #12 = 分机 3\n"
        "also =\n"
        "[ verode ]\n"
        "agency=图书馆",
        "site.conf");
    ASSERT_TRUE(read) << read.error;
    ASSERT_EQ(read.entries.size(), 4u);
    const std::vector<std::tuple<std::string, std::string, int>> expected{
        {"service_host", "catalogue.example.org:8931", 5},
        {"contact", "电话 #12 = 分机 3", 6},
        {"also", "", 7},
        {"agency", "图书馆", 9},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(read.entries[i].key, std::get<0>(expected[i]));
        EXPECT_EQ(read.entries[i].value, std::get<1>(expected[i]));
        EXPECT_EQ(read.entries[i].line, std::get<2>(expected[i]));
    }
}

TEST(ReadConfigEntries, RefusesLinesItCannotReadAndSaysWhere) {
    struct Case {
        const char* name;
        const char* contents;
        const char* where;
    };
    const Case cases[] = {
        {"another section", "agency = A\n[network]\nservice_host = x\n", "site.conf:2："},
        {"unclosed section", "[verode\n", "site.conf:1："},
        {"no equals sign", "\n\nservice_host catalogue\n", "site.conf:3："},
        {"no key", "# c\n = value\n", "site.conf:2："},
    };
    for (const Case& c : cases) {
        const ConfigReadResult read = ReadConfigEntries(c.contents, "site.conf");
        EXPECT_FALSE(read) << c.name;
        EXPECT_THAT(read.error, HasSubstr(c.where)) << c.name;
    }
}

}  // namespace
}  // namespace verode
