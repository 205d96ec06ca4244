#include "admin/terminal_password.h"

#include <termios.h>
#include <unistd.h>

#include <iostream>

namespace verode::service {

namespace {

std::optional<std::string> ReadLine() {
    std::string line;
    if (!std::getline(std::cin, line)) {
        return std::nullopt;
    }
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return line;
}

std::optional<std::string> AskWithoutEcho(const char* prompt) {
    termios saved{};
    if (tcgetattr(STDIN_FILENO, &saved) != 0) {
        return std::nullopt;
    }
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    quiet.c_lflag |= ECHONL;
    std::cerr << prompt << std::flush;
    if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) != 0) {
        return std::nullopt;
    }
    auto line = ReadLine();
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    return line;
}

}  // namespace

std::optional<std::string> ReadNewPasswordFromTerminal() {
    if (isatty(STDIN_FILENO) == 0) {
        return ReadLine();
    }
    auto first = AskWithoutEcho("New password: ");
    if (!first) {
        return std::nullopt;
    }
    auto second = AskWithoutEcho("Repeat the password: ");
    if (!second || *second != *first) {
        std::cerr << "The two passwords differ.\n";
        return std::nullopt;
    }
    return first;
}

}  // namespace verode::service
