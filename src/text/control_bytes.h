#pragma once

// Text someone else wrote (a setting's value, a file name, a code a client
// sent), made fit to be quoted in a message or a listing.

#include <string>
#include <string_view>

namespace verode::text {

enum class Backslash {
    AsWritten,  // a message quoting the user's own text reads as they wrote it
    Doubled     // a listing someone may read back: "\x1b" and "\\x1b" stay apart
};

// `text` with every control byte written as \xNN: those below 0x20, DEL, and
// the two bytes of a C1 control in UTF-8 (U+0080 to U+009F; CSI among them
// starts an escape sequence). A terminal then shows them instead of obeying
// them, a tab cannot forge a column, and a NUL no longer ends the message
// before its reason.
std::string ShowControlBytes(std::string_view text, Backslash backslash = Backslash::AsWritten);

}  // namespace verode::text
