// The batch program as its own process on a terminal: what it answers
// before any run, and how it leaves the terminal when stopped at its prompt.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <csignal>

#include "terminal_process.h"
#include "verode/build_settings.h"

namespace verode::batch {
namespace {

// Never read: the program must answer, or stop, before it looks for the list.
constexpr const char* kList = "verode-no-such-list.txt";

TEST(BatchCommandLine, VersionIsAnsweredWhereverItIsGiven) {
    const struct {
        std::vector<std::string> arguments;
        bool answered;
    } kCases[] = {
        {{"--version"}, true},
        {{"--iso", "--version"}, true},
        {{kList, "--version"}, true},
        {{"--user", "reader", "--version", kList}, true},
        {{"--db", "9", "--version"}, true},
        {{"--", "--version"}, false},
    };
    for (const auto& c : kCases) {
        const std::string shown = ::testing::PrintToString(c.arguments);
        test::TerminalProcess program(VERODE_BATCH_PROGRAM, c.arguments, {"VERODE_PASSWORD"});
        const std::string said = program.ReadUntil("\n");
        const std::optional<int> status = program.Wait();
        ASSERT_TRUE(status) << shown;
        EXPECT_EQ(said == "verode-batch " + std::string(build::kVersion) + "\r\n", c.answered)
            << shown << said;
        EXPECT_EQ(WIFEXITED(*status) && WEXITSTATUS(*status) == 0, c.answered) << shown;
    }
}

// Ctrl-C at the password prompt ends the program, and the shell it returns to
// echoes what is typed.
TEST(BatchCommandLine, CtrlCAtThePasswordPromptLeavesTheTerminalEchoing) {
    for (const char* typedBefore : {"", "half"}) {
        SCOPED_TRACE(typedBefore);
        test::TerminalProcess program(VERODE_BATCH_PROGRAM,
                                      {"--user", "reader", "--service", "127.0.0.1:9", kList},
                                      {"VERODE_PASSWORD"});
        const std::string shown = program.ReadUntil("的密码：");
        EXPECT_NE(shown.find("请输入用户 reader 的密码："), std::string::npos) << shown;
        program.Type(typedBefore);
        program.Type("\x03");
        const std::optional<int> status = program.Wait();
        ASSERT_TRUE(status) << "the prompt outlived Ctrl-C";
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGINT) << *status;
        EXPECT_TRUE(program.Echoes());
    }
}

}  // namespace
}  // namespace verode::batch
