/*
 * Parses argument lists against a table of four options and compares the outcome with what each
 * case expects. Accepted lines are checked for their options and operands, refused ones for the
 * error, the argument at fault and the number of options read before it. The last test parses
 * twice in a row, because the parser's underlying state outlives a call.
 */
#include "terminal/command_line.h"

#include <gtest/gtest.h>

#include <array>
#include <tuple>

namespace verode::terminal {
namespace {

// The code of help is a letter, which is what gives it the short form -h. The others count up from
// 256, beyond the values of a single byte, so no letter can be mistaken for them.
enum : int { kHelp = 'h', kDb = 256, kQuiet, kName };

// The second field says whether the option takes a value. The four names start with different
// letters, so even --n can only mean --name.
constexpr std::array<OptionSpec, 4> kKnown{{
    {"help", false, kHelp},
    {"db", true, kDb},
    {"quiet", false, kQuiet},
    {"name", true, kName},
}};

using Given = std::tuple<int, std::string, std::string, bool>;  // code, typed, value, inline

// As tuples in their original order, the options can be compared in one step, which also catches a
// missing, extra or swapped one.
std::vector<Given> GivenOf(const CommandLine& line) {
    std::vector<Given> given;
    for (const GivenOption& o : line.options) {
        given.emplace_back(o.code, o.typed, o.value, o.valueInline);
    }
    return given;
}

// The typed text holds the whole argument when the value is inline, as in "--db=x.db", but only
// "--db" when the value stands apart. The inline flag tells the empty value of "--db=" from the
// absent value of "--quiet". In the case with operands, "lib01" stays an operand because --quiet
// takes no value, while "x.db" is used up by --db.
TEST(ReadCommandLine, ReadsOptionsAndOperandsInTheirOrder) {
    const struct {
        const char* what;
        std::vector<std::string> arguments;
        std::vector<Given> options;
        std::vector<std::string> operands;
    } kCases[] = {
        {"nothing", {}, {}, {}},
        {"a value apart", {"--db", "x.db"}, {{kDb, "--db", "x.db", false}}, {}},
        {"a value after =", {"--db=x.db"}, {{kDb, "--db=x.db", "x.db", true}}, {}},
        {"an empty value after =", {"--db="}, {{kDb, "--db=", "", true}}, {}},
        {"a value that starts with a dash", {"--name", "-5"}, {{kName, "--name", "-5", false}}, {}},
        {"a shortened name",
         {"--qu", "--na=x"},
         {{kQuiet, "--qu", "", false}, {kName, "--na=x", "x", true}},
         {}},
        {"a letter code is a short form", {"-h"}, {{kHelp, "-h", "", false}}, {}},
        {"operands between options keep their order",
         {"add", "--quiet", "lib01", "--db", "x.db", "more"},
         {{kQuiet, "--quiet", "", false}, {kDb, "--db", "x.db", false}},
         {"add", "lib01", "more"}},
        {"after --, options are operands",
         {"a", "--", "--quiet", "-h", "--"},
         {},
         {"a", "--quiet", "-h", "--"}},
        {"a lone dash and an empty word are operands", {"-", ""}, {}, {"-", ""}},
        {"twice is reported twice",
         {"--db", "a", "--db=b"},
         {{kDb, "--db", "a", false}, {kDb, "--db=b", "b", true}},
         {}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        const CommandLine line = ReadCommandLine(c.arguments, kKnown);
        EXPECT_TRUE(line) << line.refused;
        EXPECT_EQ(GivenOf(line), c.options);
        EXPECT_EQ(line.operands, c.operands);
    }
}

// In "--db a -hx" both --db and the h are accepted before the x fails, hence two options, and the
// refused text is "-x" rather than the whole cluster. "--n" is first recognised as --name, so its
// error is the missing value and not an unknown name.
TEST(ReadCommandLine, StopsAtTheFirstArgumentItRefuses) {
    const struct {
        const char* what;
        std::vector<std::string> arguments;
        OptionError error;
        std::string refused;
        size_t optionsBefore;
    } kCases[] = {
        {"an unknown name", {"--quiet", "--bogus", "--frob"}, OptionError::Unknown, "--bogus", 1},
        {"an unknown name with a value", {"--bogus=1"}, OptionError::Unknown, "--bogus=1", 0},
        {"a value for a flag", {"--quiet=yes"}, OptionError::Unknown, "--quiet=yes", 0},
        {"a shortened name missing its value", {"--n"}, OptionError::MissingValue, "--n", 0},
        {"an unknown letter", {"-x"}, OptionError::Unknown, "-x", 0},
        {"an unknown letter after a known one",
         {"--db", "a", "-hx"},
         OptionError::Unknown,
         "-x",
         2},
        {"a value missing at the end", {"--db"}, OptionError::MissingValue, "--db", 0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        const CommandLine line = ReadCommandLine(c.arguments, kKnown);
        EXPECT_FALSE(line);
        EXPECT_EQ(line.error, c.error);
        EXPECT_EQ(line.refused, c.refused);
        EXPECT_EQ(line.options.size(), c.optionsBefore);
    }
}

// getopt keeps its place between calls; every parse must start afresh.
TEST(ReadCommandLine, APreviousParseLeavesNoTrace) {
    // This parse ends at its third argument. A position kept from there would lie beyond the two
    // arguments of the next line, and --quiet would be missed.
    EXPECT_FALSE(ReadCommandLine({"--db", "a", "-hx"}, kKnown));
    const CommandLine line = ReadCommandLine({"--quiet", "list"}, kKnown);
    // A refused line would make the comparisons below meaningless, so the test stops here.
    ASSERT_TRUE(line);
    EXPECT_EQ(GivenOf(line), (std::vector<Given>{{kQuiet, "--quiet", "", false}}));
    EXPECT_EQ(line.operands, std::vector<std::string>{"list"});
}

}  // namespace
}  // namespace verode::terminal
