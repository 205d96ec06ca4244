/*
 * Prints lines with their control characters made harmless to a terminal. The text is scanned byte
 * by byte rather than decoded, which works because UTF-8 uses bytes below 0x80 only for ASCII.
 */
#include "batch/terminal_text.h"

#include <unistd.h>

namespace verode::batch {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

}  // namespace

std::string ShowControlsVisibly(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size(); ++i) {
        const auto c = static_cast<unsigned char>(utf8[i]);
        if (c == '\t' || (c >= 0x20 && c < 0x7F)) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x20) {
            out.push_back('^');
            // Adding 0x40 gives the caret letter: ESC is 0x1B, and 0x5B is "[".
            out.push_back(static_cast<char>(c + 0x40));
        } else if (c == 0x7F) {
            out.append("^?");
        } else if (c == 0xC2 && i + 1 < utf8.size() &&
                   static_cast<unsigned char>(utf8[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(utf8[i + 1]) <= 0x9F) {
            // U+0080 to U+009F: CSI (U+009B) alone starts an escape sequence.
            out.append(kReplacement);
            // Steps over the pair's second byte, which would otherwise be copied as a stray
            // continuation byte.
            ++i;
        } else {
            // Bytes of other multi-byte characters pass unchanged, as does a 0xC2 outside that
            // range: C2 A0, the no-break space, stays.
            out.push_back(static_cast<char>(c));
        }
    }
    return out;
}

void PrintLine(std::FILE* to, bool terminal, std::string_view utf8) {
    const std::string shown = terminal ? ShowControlsVisibly(utf8) : std::string(utf8);
    std::fwrite(shown.data(), 1, shown.size(), to);
    std::fputc('\n', to);
    std::fflush(to);
}

void PrintLine(std::FILE* to, std::string_view utf8) {
    PrintLine(to, ::isatty(::fileno(to)) != 0, utf8);
}

}  // namespace verode::batch
