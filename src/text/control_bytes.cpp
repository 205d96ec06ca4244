/*
 * Rewrites a string in one pass from left to right, giving each control byte four visible
 * characters and copying other bytes through as they are.
 */
#include "text/control_bytes.h"

namespace verode::text {

std::string ShowControlBytes(std::string_view text, Backslash backslash) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string shown;
    shown.reserve(text.size());
    const auto escape = [&shown](unsigned char byte) {
        shown += "\\x";
        shown += kHex[byte >> 4];
        shown += kHex[byte & 0xF];
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // Zero stands for "no next byte", so a 0xC2 at the very end fails the range check below
        // and is copied unescaped.
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        if (byte < 0x20 || byte == 0x7F) {
            escape(byte);
        } else if (byte == 0xC2 && next >= 0x80 && next <= 0x9F) {
            escape(byte);
            escape(next);
            ++i;
        } else if (byte == '\\' && backslash == Backslash::Doubled) {
            shown += "\\\\";
        } else {
            shown += text[i];
        }
    }
    return shown;
}

}  // namespace verode::text
