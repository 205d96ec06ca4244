#include "terminal/hidden_line.h"

#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>

namespace verode::terminal {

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

void WriteAll(int output, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(output, text.data(), text.size());
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return;
        }
        text.remove_prefix(static_cast<size_t>(n));
    }
}

}  // namespace

std::optional<std::string> ReadHiddenLine(int input, int output, std::string_view prompt) {
    // Echo goes off before the prompt appears: TCSAFLUSH drops what was typed
    // earlier, and nothing typed after the prompt may show.
    termios saved{};
    const bool canHide = ::tcgetattr(input, &saved) == 0;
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
        ::tcsetattr(input, TCSAFLUSH, &quiet);
    }
    WriteAll(output, prompt);

    // One byte at a time, so that nothing after the line is taken from
    // whoever reads the input next.
    std::string line;
    char c = 0;
    bool ended = false;
    while (g_promptSignal == 0) {
        const ssize_t n = ::read(input, &c, 1);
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
        line.push_back(c);
    }
    if (canHide) {
        ::tcsetattr(input, TCSAFLUSH, &saved);
        for (std::size_t i = 0; i < kEndingSignals.size(); ++i) {
            ::sigaction(kEndingSignals[i], &before[i], nullptr);
        }
    }
    WriteAll(output, "\n");
    if (const int signal = g_promptSignal; signal != 0) {
        // As the user asked, now that the terminal echoes again.
        ::raise(signal);
        return std::nullopt;  // when the program had chosen to live on
    }
    if (!ended && line.empty()) {
        return std::nullopt;
    }
    return line;
}

}  // namespace verode::terminal
