#pragma once

#include <optional>
#include <string>

namespace verode::batch {

// The password from VERODE_PASSWORD, or typed at `device` without echo;
// nothing when there is neither. Never taken from the command line, where
// every user of the machine could read it.
std::optional<std::string> ReadPassword(const std::string& userCode,
                                        const char* device = "/dev/tty");

}  // namespace verode::batch
