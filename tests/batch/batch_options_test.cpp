/*
 * Checks the two steps that command-line words pass through before they become settings.
 * ParseBatchOptions yields either filled options or an error text in Chinese, and SettingFlags
 * turns the filled options into entries of key, value and origin. The parsing tests cover a full
 * command line, the defaults, equivalent spellings and refused input; the last test feeds parsed
 * options on into SettingFlags. No program is started and no service is contacted, so a failure
 * here points at the handling of arguments alone.
 */
#include "batch/batch_options.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace verode::batch {
namespace {

using ::testing::HasSubstr;

// One call gives the options together, with the list as the last word, and a second call gives the
// list alone to show the defaults.
TEST(ParseBatchOptions, ReadsEveryOption) {
    const ParsedOptions parsed = ParseBatchOptions({"--iso",
                                                    "--keep-repeats",
                                                    "--check-digit",
                                                    "--db",
                                                    "3",
                                                    "--user",
                                                    "reader",
                                                    "--service",
                                                    "127.0.0.1:9",
                                                    "--opac",
                                                    "127.0.0.1:10",
                                                    "--failure-pause",
                                                    "50",
                                                    "--agency",
                                                    "省馆",
                                                    "--max-hit-pages",
                                                    "7",
                                                    "--also",
                                                    "utf8,marcxml",
                                                    "--list-encoding",
                                                    "gbk",
                                                    "--config",
                                                    "site.conf",
                                                    "--show-config",
                                                    "--source",
                                                    "z3950://b.example/B",
                                                    "--source=sru://a.example/sru",
                                                    "list.txt"});
    // An assertion rather than an expectation, because the next line dereferences the optional; on
    // failure the parser's own error text is printed.
    ASSERT_TRUE(parsed.options) << parsed.error;
    const BatchOptions& o = *parsed.options;
    EXPECT_EQ(o.isbnList, "list.txt");
    EXPECT_TRUE(o.iso);
    // --keep-repeats works in reverse: giving it clears skipRepeats, which is true by default.
    EXPECT_FALSE(o.skipRepeats);
    EXPECT_TRUE(o.checkDigit);
    // The database number is converted while parsing, whereas the pause and the page limit below
    // stay text, the form in which SettingFlags passes them on.
    EXPECT_EQ(o.database, 3);
    EXPECT_EQ(o.userCode, "reader");
    EXPECT_EQ(o.serviceHost, "127.0.0.1:9");
    EXPECT_EQ(o.opacHost, "127.0.0.1:10");
    EXPECT_EQ(o.failurePauseMs, "50");
    EXPECT_EQ(o.agency, "省馆");
    EXPECT_EQ(o.maxHitPages, "7");
    EXPECT_EQ(o.also, "utf8,marcxml");
    EXPECT_EQ(o.listEncoding, "gbk");
    EXPECT_EQ(o.configFile, "site.conf");
    EXPECT_TRUE(o.showConfig);
    // --source is given twice, once with its value as a separate word and once after "=". Both
    // values are kept, in the order of the command line.
    EXPECT_THAT(o.sourceUrls, ::testing::ElementsAre("z3950://b.example/B", "sru://a.example/sru"));

    // With only a list given, serviceHost tests as false, so a host that was not given can be told
    // from one that was.
    const ParsedOptions defaults = ParseBatchOptions({"list.txt"});
    ASSERT_TRUE(defaults.options);
    EXPECT_FALSE(defaults.options->iso);
    EXPECT_TRUE(defaults.options->skipRepeats);
    EXPECT_FALSE(defaults.options->checkDigit);
    EXPECT_EQ(defaults.options->database, 0);
    EXPECT_FALSE(defaults.options->serviceHost);
    EXPECT_FALSE(defaults.options->showConfig);
}

// The same request in every spelling GNU tools accept.
TEST(ParseBatchOptions, AcceptsEverySpellingOfAValue) {
    // The rows vary a separate word against "=", options before or after the list, --serv as a
    // shortening of --service, and "--" ahead of the list. Each must give the same host, database
    // and list.
    const std::vector<std::vector<std::string>> spellings = {
        {"--service", "a.example:1", "--db", "2", "list.txt"},
        {"--service=a.example:1", "--db=2", "list.txt"},
        {"list.txt", "--service", "a.example:1", "--db=2"},
        {"--db", "2", "list.txt", "--service=a.example:1"},
        {"--serv=a.example:1", "--db", "2", "--", "list.txt"},
    };
    for (const auto& arguments : spellings) {
        const ParsedOptions parsed = ParseBatchOptions(arguments);
        ASSERT_TRUE(parsed.options) << ::testing::PrintToString(arguments) << parsed.error;
        EXPECT_EQ(parsed.options->serviceHost, "a.example:1");
        EXPECT_EQ(parsed.options->database, 2);
        EXPECT_EQ(parsed.options->isbnList, "list.txt");
    }
    // After "--" a name that looks like an option is the list.
    EXPECT_EQ(ParseBatchOptions({"--", "--iso"}).options->isbnList, "--iso");
    // Nothing after "=" counts as an empty value, not as a missing one; a bare --db at the end of
    // the line is refused in the next test.
    EXPECT_EQ(ParseBatchOptions({"--also=", "list.txt"}).options->also, "");
}

// A refusal leaves options empty and puts the reason in error, so callers must test options before
// using it.
TEST(ParseBatchOptions, RefusesWhatItCannotUseAndSaysWhatInChinese) {
    struct Case {
        std::vector<std::string> arguments;
        const char* says;
    };
    // An empty word counts as no list at all. For --db, 5 is just past the accepted range of 0 to
    // 4 and x is no number. An option that needs a value fails when it is the last word, even
    // after a valid list. --iso takes no value, so --iso=yes is refused as a whole, and --password
    // is not an option.
    const Case refused[] = {
        {{}, "没有给出 ISBN 列表文件"},
        {{""}, "没有给出 ISBN 列表文件"},
        {{"a.txt", "b.txt"}, "一次只能处理一个 ISBN 列表"},
        {{"--db", "5", "a.txt"}, "--db 只接受 0 到 4"},
        {{"--db=x", "a.txt"}, "--db 只接受 0 到 4"},
        {{"--db"}, "选项 --db 需要一个值"},
        {{"a.txt", "--user"}, "选项 --user 需要一个值"},
        {{"--password", "secret", "a.txt"}, "无法识别的选项 --password"},
        {{"--frobnicate", "a.txt"}, "无法识别的选项 --frobnicate"},
        {{"--iso=yes", "a.txt"}, "无法识别的选项 --iso=yes"},
        {{"-x", "a.txt"}, "无法识别的选项"},
    };
    // Expectations let the remaining rows run after one fails, and the printed arguments tell
    // which row it was.
    for (const Case& c : refused) {
        const ParsedOptions parsed = ParseBatchOptions(c.arguments);
        EXPECT_FALSE(parsed.options) << ::testing::PrintToString(c.arguments);
        EXPECT_THAT(parsed.error, HasSubstr(c.says)) << ::testing::PrintToString(c.arguments);
    }
    // Help and --show-config are accepted without a list, although an empty command line is
    // refused above.
    EXPECT_TRUE(ParseBatchOptions({"--help"}).options->help);
    EXPECT_TRUE(ParseBatchOptions({"-h"}).options->help);
    EXPECT_TRUE(ParseBatchOptions({"--show-config"}).options->showConfig);
}

// The keys are the names used in configuration files, so --failure-pause becomes failure_pause_ms.
// The origin names the flag as the user knows it, for messages that tell where a value came from.
TEST(SettingFlags, MapsEachGivenFlagToItsKey) {
    const ParsedOptions parsed = ParseBatchOptions(
        {"--agency", "省馆", "--opac", "o.example", "--failure-pause", "0", "--max-hit-pages", "3",
         "--also", "utf8", "--list-encoding", "utf-16", "--service", "s.example", "list.txt"});
    ASSERT_TRUE(parsed.options);
    std::vector<std::tuple<std::string, std::string, std::string>> flags;
    for (const SettingValue& f : SettingFlags(*parsed.options)) {
        flags.emplace_back(f.key, f.value, f.origin);
    }
    // The order of entries with different keys is left open; only the set of triples is fixed.
    EXPECT_THAT(flags, ::testing::UnorderedElementsAre(
                           std::tuple("service_host", "s.example", "参数 --service"),
                           std::tuple("opac_host", "o.example", "参数 --opac"),
                           std::tuple("agency", "省馆", "参数 --agency"),
                           std::tuple("failure_pause_ms", "0", "参数 --failure-pause"),
                           std::tuple("max_hit_pages", "3", "参数 --max-hit-pages"),
                           std::tuple("also", "utf8", "参数 --also"),
                           std::tuple("list_encoding", "utf-16", "参数 --list-encoding")));
    // A flag that was not given produces no entry, so a built-in default is not mistaken for
    // something the user asked for.
    EXPECT_TRUE(SettingFlags(*ParseBatchOptions({"list.txt"}).options).empty());

    // Each --source is a target of its own, in the order given.
    flags.clear();
    for (const SettingValue& f :
         SettingFlags(*ParseBatchOptions({"--source", "z3950://b.example/B",
                                          "--source=sru://a.example/sru", "list.txt"})
                           .options)) {
        flags.emplace_back(f.key, f.value, f.origin);
    }
    // Here order does count: both entries carry the same key, and neither replaces the other.
    EXPECT_THAT(flags, ::testing::ElementsAre(
                           std::tuple(kSourceUrlFlag, "z3950://b.example/B", "参数 --source"),
                           std::tuple(kSourceUrlFlag, "sru://a.example/sru", "参数 --source")));
}

}  // namespace
}  // namespace verode::batch
