#include "batch/password_prompt.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace verode::batch {

std::optional<std::string> ReadPassword(const std::string& userCode) {
    if (const char* fromEnvironment = std::getenv("VERODE_PASSWORD")) {
        return std::string(fromEnvironment);
    }
    const int tty = ::open("/dev/tty", O_RDWR | O_NOCTTY);
    if (tty < 0) {
        return std::nullopt;
    }
    const std::string prompt = "Password for " + userCode + ": ";
    [[maybe_unused]] ssize_t written = ::write(tty, prompt.data(), prompt.size());

    termios saved{};
    const bool canHide = ::tcgetattr(tty, &saved) == 0;
    if (canHide) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(tty, TCSAFLUSH, &quiet);
    }
    std::string password;
    char c = 0;
    bool ended = false;
    while (::read(tty, &c, 1) == 1) {
        if (c == '\n' || c == '\r') {
            ended = true;
            break;
        }
        password.push_back(c);
    }
    if (canHide) {
        ::tcsetattr(tty, TCSAFLUSH, &saved);
    }
    written = ::write(tty, "\n", 1);
    ::close(tty);
    if (!ended && password.empty()) {
        return std::nullopt;
    }
    return password;
}

}  // namespace verode::batch
