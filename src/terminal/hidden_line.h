#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace verode::terminal {

// Writes `prompt` to `output`, then reads one line from `input` with echo off
// when `input` is a terminal, and ends the line on `output` after it. The
// line comes without its end; nothing at the end of input with nothing typed.
// SIGINT, SIGTERM, SIGHUP and SIGQUIT at the prompt end the program as they
// would have, but only once the terminal echoes again.
std::optional<std::string> ReadHiddenLine(int input, int output, std::string_view prompt);

}  // namespace verode::terminal
