/*
 * Tries the hidden prompt on pipes and on a pseudo-terminal. The pipe cases check which bytes are
 * taken and which stay behind. In the terminal tests the prompt runs in a second thread while the
 * test acts as the user at the master side, and waiting for the prompt's text keeps the two in
 * step. The last test interrupts that thread with a signal and then looks at the result, the echo
 * and the handler.
 */
#include "terminal/hidden_line.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <thread>


namespace verode::terminal {
namespace {

// On a pipe this returns only when the write end is closed everywhere, so callers close theirs
// first.
std::string Drain(int fd) {
    std::string bytes;
    char buffer[256];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) {
        bytes.append(buffer, static_cast<size_t>(n));
    }
    return bytes;
}

// From a pipe nothing is hidden: one line is taken, and only that line.
TEST(ReadHiddenLine, TakesOneLineFromInputThatIsNoTerminal) {
    // "one\ntwo\n" must leave "two\n" in the pipe, which a reader that buffers ahead would have
    // swallowed. An empty line gives an empty string, while input that ends before its first byte
    // gives nullopt.
    const struct {
        const char* what;
        std::string input;
        std::optional<std::string> line;
        std::string left;
    } kCases[] = {
        {"a line", "s3cret\n", "s3cret", ""},
        {"a line ended by CR", "s3cret\r", "s3cret", ""},
        {"an empty line", "\n", "", ""},
        {"the last line without its end", "s3cret", "s3cret", ""},
        {"nothing at all", "", std::nullopt, ""},
        {"what follows the line stays for the next reader", "one\ntwo\n", "one", "two\n"},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        int input[2];
        int output[2];
        ASSERT_EQ(::pipe(input), 0);
        ASSERT_EQ(::pipe(output), 0);
        // The texts are short enough for the pipe's buffer, so they can be written in full before
        // anyone reads.
        ASSERT_EQ(::write(input[1], c.input.data(), c.input.size()),
                  static_cast<ssize_t>(c.input.size()));
        ::close(input[1]);
        EXPECT_EQ(ReadHiddenLine(input[0], output[1], "Password: "), c.line);
        ::close(output[1]);
        EXPECT_EQ(Drain(input[0]), c.left);
        // The line break after the prompt is expected in every case, even when there was nothing
        // to read.
        EXPECT_EQ(Drain(output[0]), "Password: \n");
        ::close(input[0]);
        ::close(output[0]);
    }
}

class PromptTerminal : public ::testing::Test {
protected:
    void SetUp() override {
        // With no settings passed, the terminal starts in the system's default modes, echo
        // included.
        ASSERT_EQ(::openpty(&m_master, &m_slave, nullptr, nullptr, nullptr), 0);
    }
    void TearDown() override {
        ::close(m_master);
        ::close(m_slave);
    }
    // Modes belong to the terminal and not to a descriptor or thread, so this sees what the prompt
    // changed. A failed query counts as no echo.
    bool Echoes() const {
        termios now{};
        return ::tcgetattr(m_slave, &now) == 0 && (now.c_lflag & ECHO) != 0;
    }
    std::string ReadUntil(std::string_view text) const {
        std::string shown;
        char buffer[256];
        // The whole text so far is searched, since a read may end in the middle of `text`.
        // Whatever arrived behind it in the same read is returned as well and is gone for the next
        // call.
        while (shown.find(text) == std::string::npos) {
            const ssize_t n = ::read(m_master, buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            shown.append(buffer, static_cast<size_t>(n));
        }
        return shown;
    }

    int m_master = -1;
    int m_slave = -1;
};

TEST_F(PromptTerminal, EchoIsOffOnlyWhileTheLineIsTyped) {
    std::optional<std::string> line;
    std::thread prompt([&] { line = ReadHiddenLine(m_slave, m_slave, "Password: "); });
    EXPECT_NE(ReadUntil("Password: ").find("Password: "), std::string::npos);
    // This holds only if the prompt turns the echo off before it writes its text; otherwise a fast
    // typist's first keys would show.
    EXPECT_FALSE(Echoes());
    ASSERT_EQ(::write(m_master, "s3cret\n", 7), 7);
    prompt.join();
    EXPECT_EQ(line, "s3cret");
    EXPECT_TRUE(Echoes());
    // The terminal turns the prompt's closing "\n" into "\r\n". With echo on, "s3cret" would stand
    // in front of it.
    EXPECT_EQ(ReadUntil("\n"), "\r\n") << "the typed password was shown";
}

// Atomic, because the handler runs in the prompt's thread and the test reads the count from its
// own.
std::atomic<int> g_caught{0};
extern "C" void CountSignal(int) {
    g_caught.fetch_add(1);
}

// A program that handles Ctrl-C itself gets it once the prompt is over, and
// the prompt gives nothing.
TEST_F(PromptTerminal, ASignalAtThePromptReachesTheProgramsOwnHandlerAfterwards) {
    struct sigaction own {};
    own.sa_handler = CountSignal;
    sigemptyset(&own.sa_mask);
    struct sigaction before {};
    ASSERT_EQ(::sigaction(SIGINT, &own, &before), 0);
    g_caught = 0;

    // It starts with a value, so a nullopt at the end can only have come from the prompt.
    std::optional<std::string> line = "not asked";
    std::thread prompt([&] { line = ReadHiddenLine(m_slave, m_slave, "Password: "); });
    ReadUntil("Password: ");
    // This input has no line end, and it must not come back as the answer after the signal.
    ASSERT_EQ(::write(m_master, "half", 4), 4);
    std::atomic<bool> done{false};
    // A join has no time limit; done in a thread of its own, it leaves the test free to poll
    // `done` and step in.
    std::thread waiter([&] {
        prompt.join();
        done = true;
    });
    ::pthread_kill(prompt.native_handle(), SIGINT);
    // Should the signal come between the prompt's check and its read, the
    // read would wait for a key: the line's end lets it see the signal.
    for (int i = 0; i < 100 && !done; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!done) {
        [[maybe_unused]] const ssize_t w = ::write(m_master, "\n", 1);
    }
    waiter.join();

    EXPECT_EQ(line, std::nullopt);
    // Exactly one: the signal is neither swallowed by the prompt nor passed on twice.
    EXPECT_EQ(g_caught.load(), 1);
    EXPECT_TRUE(Echoes());
    // One call puts the earlier handler back and reports the one it replaces, which must still be
    // this test's own.
    struct sigaction now {};
    ::sigaction(SIGINT, &before, &now);
    EXPECT_EQ(now.sa_handler, CountSignal) << "the program's handler was not put back";
}

}  // namespace
}  // namespace verode::terminal
