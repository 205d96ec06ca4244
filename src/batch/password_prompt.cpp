/*
 * Looks in the environment first and opens the terminal only when the variable is not set.
 */
#include "batch/password_prompt.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "terminal/hidden_line.h"

namespace verode::batch {

std::optional<std::string> ReadPassword(const std::string& userCode, const char* device) {
    // A variable set to empty text counts as a password, and no prompt follows.
    if (const char* fromEnvironment = std::getenv("VERODE_PASSWORD")) {
        return std::string(fromEnvironment);
    }
    // Opened for both prompt and typing, so redirected standard streams do not matter; O_NOCTTY
    // keeps it from becoming the controlling terminal.
    const int tty = ::open(device, O_RDWR | O_NOCTTY);
    if (tty < 0) {
        return std::nullopt;
    }
    std::optional<std::string> password =
        terminal::ReadHiddenLine(tty, tty, "请输入用户 " + userCode + " 的密码：");
    ::close(tty);
    return password;
}

}  // namespace verode::batch
