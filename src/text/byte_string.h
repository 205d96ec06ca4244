#pragma once

// Byte-string primitives that every rule of the tool is stated in. Positions
// are 1-based and count bytes, so a GBK character counts two; the helpers turn
// them into 0-based offsets once, here, and never read outside the string.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace verode::text {

// At most `count` bytes of `s` from position `start`. Empty when `s` is empty,
// `start` lies beyond the end or `count` <= 0; a `start` below 1 counts as 1
// without shortening `count`.
std::string substring(std::string_view s, long long start, long long count);

// Everything from position `start` to the end, by the rules of substring().
std::string substringFrom(std::string_view s, long long start);

// Position of the first `needle` in `s`, or 0; also 0 when either is empty.
long long find(std::string_view needle, std::string_view s);

// `s` without its leading and trailing bytes of value 32 or less.
std::string trim(std::string_view s);
std::string_view trimView(std::string_view s);

// Whether `a` and `b` hold the same bytes once ASCII letters are of one case
// (protocol words: header names and options, URI schemes). Other bytes,
// GBK included, compare as they are.
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b);

// Blanks (byte 32 only) may lead, then one optional "+" or "-", then decimal
// digits to the very end. Anything else, or a value outside 32-bit signed
// range, gives nothing.
std::optional<std::int32_t> parseInt(std::string_view s);

}  // namespace verode::text
