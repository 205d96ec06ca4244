/*
 * Reads a new password either as one plain line, when standard input is no terminal, or by two
 * hidden prompts whose answers must match.
 */
#include "admin/terminal_password.h"

#include <unistd.h>

#include <iostream>

#include "terminal/hidden_line.h"

namespace verode::service {

namespace {

std::optional<std::string> ReadLine() {
    std::string line;
    if (!std::getline(std::cin, line)) {
        return std::nullopt;
    }
    // getline removes just the "\n"; input with "\r\n" line ends would otherwise leave "\r" as
    // part of the password.
    if (!line.empty() && line.back() == '\r') {
        line.pop_back();
    }
    return line;
}

std::optional<std::string> AskWithoutEcho(const char* prompt) {
    return terminal::ReadHiddenLine(STDIN_FILENO, STDERR_FILENO, prompt);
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
