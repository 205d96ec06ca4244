/*
 * Cuts, searches, trims, compares and reads numbers in byte strings without regard to character
 * boundaries or locale. The functions keep no state, and odd input gives an empty string, 0 or
 * nothing instead of an exception for a bad position.
 */
#include "text/byte_string.h"

#include <algorithm>

#include <limits>

namespace verode::text {

namespace {

bool IsBlankOrControl(char c) {
    // Without the cast, bytes from 0x80 on would be negative where char is signed, and GBK text
    // would be trimmed as blank.
    return static_cast<unsigned char>(c) <= 32;
}

}  // namespace

std::string substring(std::string_view s, long long start, long long count) {
    const auto size = static_cast<long long>(s.size());
    if (s.empty() || start > size || count <= 0) {
        return {};
    }
    const long long offset = start < 1 ? 0 : start - 1;
    // Comparing `count` with what is left avoids a sum that could overflow. With 5 bytes, start 3
    // and count 10, the offset is 2 and 3 bytes are returned.
    const long long available = size - offset;
    return std::string(s.substr(static_cast<size_t>(offset),
                                static_cast<size_t>(count < available ? count : available)));
}

std::string substringFrom(std::string_view s, long long start) {
    return substring(s, start, static_cast<long long>(s.size()));
}

long long find(std::string_view needle, std::string_view s) {
    if (needle.empty() || s.empty()) {
        return 0;
    }
    const size_t at = s.find(needle);
    return at == std::string_view::npos ? 0 : static_cast<long long>(at) + 1;
}

std::string_view trimView(std::string_view s) {
    size_t first = 0;
    size_t last = s.size();
    while (first < last && IsBlankOrControl(s[first])) {
        ++first;
    }
    while (last > first && IsBlankOrControl(s[last - 1])) {
        --last;
    }
    // A view into the caller's bytes, valid only as long as they are; all blanks give an empty
    // one.
    return s.substr(first, last - first);
}

bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    // The sizes must be compared first, since std::equal reads as many bytes of `b` as `a` has.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(),
                      [&lower](char x, char y) { return lower(x) == lower(y); });
}

std::string trim(std::string_view s) {
    return std::string(trimView(s));
}

std::optional<std::int32_t> parseInt(std::string_view s) {
    size_t i = 0;
    while (i < s.size() && s[i] == ' ') {
        ++i;
    }
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    // Empty input, blanks alone or a sign without digits end here.
    if (i == s.size()) {
        return std::nullopt;
    }
    // Accumulate as a magnitude so that the most negative value still fits.
    const std::int64_t limit =
        negative ? -static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::min())
                 : std::numeric_limits<std::int32_t>::max();
    std::int64_t magnitude = 0;
    for (; i < s.size(); ++i) {
        if (s[i] < '0' || s[i] > '9') {
            return std::nullopt;
        }
        magnitude = magnitude * 10 + (s[i] - '0');
        // Tested after each digit, so the 64-bit product cannot overflow however long the input.
        // "-2147483648" just fits; "2147483648" does not.
        if (magnitude > limit) {
            return std::nullopt;
        }
    }
    return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

}  // namespace verode::text
