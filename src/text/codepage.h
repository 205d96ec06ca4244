#pragma once

// Conversions between the catalogue code page (GBK) and UTF-8. Catalogue text
// stays GBK inside the tool; UTF-8 only arrives from OPAC pages and leaves for
// the screen or a terminal.

#include <string>
#include <string_view>

namespace verode::text {

// UTF-8 to GBK. One malformed sequence anywhere (a stray continuation byte, a
// truncated or overlong sequence, a surrogate, a value above U+10FFFF) makes
// the whole result empty; a character that GBK lacks becomes "?".
std::string Utf8ToGbk(std::string_view utf8);

// GBK to UTF-8 for display. Never fails: each byte that does not begin a valid
// GBK character becomes U+FFFD.
std::string GbkToUtf8(std::string_view gbk);

}  // namespace verode::text
