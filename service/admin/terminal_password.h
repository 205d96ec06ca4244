#pragma once

#include <optional>
#include <string>

namespace verode::service {

// A new password from the administrator: on a terminal it is asked for twice
// with echo off and must agree; from a pipe it is one line of standard input.
// UTF-8, without the line end; nothing when none was read.
std::optional<std::string> ReadNewPasswordFromTerminal();

}  // namespace verode::service
