#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace verode::batch {

// UTF-8 text as a terminal may safely be given it: every control character,
// which could move the cursor, retitle the window or end the line early,
// shown in caret form ("^[" for ESC, "^@" for NUL, "^?" for DEL), and every
// C1 control as U+FFFD. Tabs stay tabs.
std::string ShowControlsVisibly(std::string_view utf8);

// Writes `utf8` and a line end to `to` and flushes it, its controls shown
// visibly when `terminal`; to a file or a pipe as they are.
void PrintLine(std::FILE* to, bool terminal, std::string_view utf8);
// The same, asking whether `to` is a terminal.
void PrintLine(std::FILE* to, std::string_view utf8);

}  // namespace verode::batch
