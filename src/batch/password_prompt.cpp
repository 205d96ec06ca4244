#include "batch/password_prompt.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace verode::batch {

namespace {

// Signals that end the program while echo is off. They are held back until
// the terminal is as it was, then sent again: otherwise whoever pressed
// Ctrl-C at the prompt would type blind in the shell afterwards.
constexpr std::array kEndingSignals{SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Written by the handler only, read after the prompt's read returns.
volatile std::sig_atomic_t g_promptSignal = 0;

extern "C" void OnPromptSignal(int signal) {
    g_promptSignal = signal;
}

}  // namespace

std::optional<std::string> ReadPassword(const std::string& userCode, const char* terminal) {
    if (const char* fromEnvironment = std::getenv("VERODE_PASSWORD")) {
        return std::string(fromEnvironment);
    }
    const int tty = ::open(terminal, O_RDWR | O_NOCTTY);
    if (tty < 0) {
        return std::nullopt;
    }
    // Echo goes off before the prompt appears: TCSAFLUSH drops what was typed
    // earlier, and nothing typed after the prompt may show.
    termios saved{};
    const bool canHide = ::tcgetattr(tty, &saved) == 0;
    g_promptSignal = 0;
    std::array<struct sigaction, kEndingSignals.size()> before{};
    if (canHide) {
        // No SA_RESTART: the signal must cut the read short.
        struct sigaction held {};
        held.sa_handler = OnPromptSignal;
        sigemptyset(&held.sa_mask);
        for (std::size_t i = 0; i < kEndingSignals.size(); ++i) {
            ::sigaction(kEndingSignals[i], &held, &before[i]);
        }
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(tty, TCSAFLUSH, &quiet);
    }
    const std::string prompt = "请输入用户 " + userCode + " 的密码：";
    [[maybe_unused]] ssize_t written = ::write(tty, prompt.data(), prompt.size());

    std::string password;
    char c = 0;
    bool ended = false;
    while (g_promptSignal == 0) {
        const ssize_t n = ::read(tty, &c, 1);
        if (n < 0 && errno == EINTR) {
            continue;  // the loop's test tells whether it was one of ours
        }
        if (n != 1) {
            break;
        }
        if (c == '\n' || c == '\r') {
            ended = true;
            break;
        }
        password.push_back(c);
    }
    if (canHide) {
        ::tcsetattr(tty, TCSAFLUSH, &saved);
        for (std::size_t i = 0; i < kEndingSignals.size(); ++i) {
            ::sigaction(kEndingSignals[i], &before[i], nullptr);
        }
    }
    written = ::write(tty, "\n", 1);
    ::close(tty);
    if (const int signal = g_promptSignal; signal != 0) {
        // As the user asked, now that the terminal echoes again.
        ::raise(signal);
        return std::nullopt;  // when the program had chosen to live on
    }
    if (!ended && password.empty()) {
        return std::nullopt;
    }
    return password;
}

}  // namespace verode::batch
