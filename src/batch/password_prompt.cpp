#include "batch/password_prompt.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace verode::batch {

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
    if (canHide) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(tty, TCSAFLUSH, &quiet);
    }
    const std::string prompt = "请输入用户 " + userCode + " 的密码：";
    [[maybe_unused]] ssize_t written = ::write(tty, prompt.data(), prompt.size());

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
