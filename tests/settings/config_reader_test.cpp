/*
 * Tests the parser that turns configuration text into key entries, source sections or an error.
 * ReadConfigEntries is given the contents and the name to quote in messages, so no file is opened.
 * Good input is compared by key, value, section and line number, bad input by the place and reason
 * in the message.
 */
#include "settings/config_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace verode {
namespace {

using ::testing::HasSubstr;

TEST(ReadConfigEntries, ReadsKeysAcrossCommentsBlanksAndLineEnds) {
    // The text mixes CRLF and LF, starts with a UTF-8 byte order mark and ends without a newline;
    // none of this may leak into a key or value.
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
    // This has to be an ASSERT, as the loop below indexes entries up to the expected size.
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

TEST(ReadConfigEntries, TellsWhichSourceSectionEachKeyIsUnder) {
    // A heading holds until the next one, across blank lines. Keys before any heading and keys
    // under [verode] both get an empty source. A tab may separate "source" from the name, and the
    // name keeps its case.
    const ConfigReadResult read = ReadConfigEntries(
        "agency = 馆\n"
        "[source nlc]\n"
        "url = z3950://z3950.example.org/UCS01U\n"
        "[ source\tcalis-2.x_Y ]\n"
        "\n"
        "[verode]\n"
        "sources = nlc\n"
        "[source opac]\n"
        "min_interval_ms = 1000\n",
        "site.conf");
    ASSERT_TRUE(read) << read.error;
    std::vector<std::tuple<std::string, std::string, int>> entries;
    for (const ConfigEntry& e : read.entries) {
        entries.emplace_back(e.source, e.key, e.line);
    }
    EXPECT_THAT(entries,
                ::testing::ElementsAre(std::tuple("", "agency", 1), std::tuple("nlc", "url", 3),
                                       std::tuple("", "sources", 7),
                                       std::tuple("opac", "min_interval_ms", 9)));
    // A section without keys is still there, to be told that it lacks a url.
    std::vector<std::pair<std::string, int>> sections;
    for (const ConfigSourceSection& s : read.sources) {
        sections.emplace_back(s.name, s.line);
    }
    EXPECT_THAT(sections, ::testing::ElementsAre(std::pair("nlc", 2), std::pair("calis-2.x_Y", 4),
                                                 std::pair("opac", 8)));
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
        {"source without a name", "[source]\n", "site.conf:1：未知的节“[source]”"},
        {"source glued to its name", "[sourcenlc]\n", "site.conf:1：未知的节"},
        {"plural", "\n[sources nlc]\n", "site.conf:2：未知的节"},
        {"name with a slash", "[source n/c]\n", "site.conf:1：来源名“n/c”不可用"},
        {"name with a blank", "[source n c]\n", "site.conf:1：来源名“n c”不可用"},
        {"name outside ASCII", "[source 国图]\n", "site.conf:1：来源名“国图”不可用"},
        {"one source twice", "[source nlc]\nurl = z3950://a/b\n[verode]\n[source nlc]\n",
         "site.conf:4：[source nlc] 在本文件第 1 行已有"},
    };
    for (const Case& c : cases) {
        const ConfigReadResult read = ReadConfigEntries(c.contents, "site.conf");
        EXPECT_FALSE(read) << c.name;
        EXPECT_THAT(read.error, HasSubstr(c.where)) << c.name;
    }
}

// A password line that lost its "=" is the password itself.
TEST(ReadConfigEntries, DoesNotQuoteAPasswordLineWithoutEqualsSign) {
    const ConfigReadResult read = ReadConfigEntries("[source nlc]\npassword s3cret\n", "site.conf");
    // Equality leaves no room for extra text, so no part of the line can slip into the message.
    EXPECT_EQ(read.error, "site.conf:2：此行应为“键 = 值”");
}

}  // namespace
}  // namespace verode
