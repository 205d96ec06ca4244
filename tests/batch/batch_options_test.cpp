#include "batch/batch_options.h"

#include <gtest/gtest.h>

namespace verode::batch {
namespace {

TEST(ParseBatchOptions, ReadsEveryOption) {
    const ParsedOptions parsed = ParseBatchOptions(
        {"--iso", "--keep-repeats", "--check-digit", "--db", "3", "--user", "reader", "--service",
         "127.0.0.1:9", "--opac", "127.0.0.1:10", "--failure-pause", "50", "--also", "utf8,marcxml",
         "--list-encoding", "utf-16", "list.txt"});
    ASSERT_TRUE(parsed.options) << parsed.error;
    const BatchOptions& o = *parsed.options;
    EXPECT_EQ(o.isbnList, "list.txt");
    EXPECT_TRUE(o.iso);
    EXPECT_FALSE(o.skipRepeats);
    EXPECT_TRUE(o.checkDigit);
    EXPECT_EQ(o.database, 3);
    EXPECT_EQ(o.userCode, "reader");
    EXPECT_EQ(o.serviceHost, "127.0.0.1:9");
    EXPECT_EQ(o.opacHost, "127.0.0.1:10");
    EXPECT_EQ(o.failurePauseMs, 50);
    EXPECT_EQ(o.also, "utf8,marcxml");
    EXPECT_EQ(o.listEncoding, "utf-16");

    const ParsedOptions defaults = ParseBatchOptions({"list.txt"});
    ASSERT_TRUE(defaults.options);
    EXPECT_FALSE(defaults.options->iso);
    EXPECT_TRUE(defaults.options->skipRepeats);
    EXPECT_FALSE(defaults.options->checkDigit);
    EXPECT_EQ(defaults.options->database, 0);
    EXPECT_FALSE(defaults.options->serviceHost);
    EXPECT_FALSE(defaults.options->also);
    EXPECT_FALSE(defaults.options->listEncoding);
}

TEST(ParseBatchOptions, RefusesWhatItCannotUse) {
    const std::vector<std::vector<std::string>> refused = {
        {},
        {"a.txt", "b.txt"},
        {"--db", "5", "a.txt"},
        {"--db", "x", "a.txt"},
        {"--db"},
        {"a.txt", "--user"},
        {"a.txt", "--also"},
        {"a.txt", "--list-encoding"},
        {"--failure-pause", "-1", "a.txt"},
        {"--password", "secret", "a.txt"},
        {"--frobnicate", "a.txt"},
    };
    for (const auto& arguments : refused) {
        const ParsedOptions parsed = ParseBatchOptions(arguments);
        EXPECT_FALSE(parsed.options) << ::testing::PrintToString(arguments);
        EXPECT_FALSE(parsed.error.empty());
    }
    EXPECT_TRUE(ParseBatchOptions({"--help"}).options->help);
}

}  // namespace
}  // namespace verode::batch
