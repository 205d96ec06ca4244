/*
 * Takes a complete request head apart in one pass and judges Range values. ParseRequest() splits
 * the request line first and gives up there if it is unusable, so headers are filled only for an
 * accepted line; the header lines after it are never a reason to refuse. Paths and header values
 * go through DecodeEscapes(), while the target keeps its escapes. IsReadableRange() stands apart:
 * it answers yes or no about a value and stores nothing.
 */
#include "http/http_request.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdint>

#include "text/byte_string.h"

namespace verode::service {

namespace {

constexpr std::array<std::string_view, 10> kMethods = {
    "GET", "HEAD", "POST", "PUT", "DELETE", "CONNECT", "OPTIONS", "TRACE", "PATCH", "PRI"};

// Spaces and tabs only: a stray control byte at either end of a part is part
// of it, not white space around it (text::trimView would take it off).
bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view TrimBlanks(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

// The pieces of `text` between `separator`s, each trimmed of blanks; empty
// pieces are skipped, so that "GET  /x" is two pieces.
std::vector<std::string_view> Pieces(std::string_view text, char separator) {
    // The pieces are views into `text`, so they last only as long as the string behind it stays
    // unchanged.
    std::vector<std::string_view> pieces;
    while (true) {
        const std::size_t at = text.find(separator);
        const std::string_view piece = TrimBlanks(text.substr(0, at));
        if (!piece.empty()) {
            pieces.push_back(piece);
        }
        if (at == std::string_view::npos) {
            return pieces;
        }
        text.remove_prefix(at + 1);
    }
}

// No digits at all give true and 0, so callers pass a fixed count: two or four, which cannot
// overflow an int. On failure `value` may hold part of a number.
bool HexValue(std::string_view digits, int& value) {
    value = 0;
    for (const char c : digits) {
        const int digit = c >= '0' && c <= '9'   ? c - '0'
                          : c >= 'a' && c <= 'f' ? c - 'a' + 10
                          : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                                 : -1;
        if (digit < 0) {
            return false;
        }
        value = value * 16 + digit;
    }
    return true;
}

// A code point of the basic plane in UTF-8; a surrogate gives nothing.
void AppendUtf8(int code, std::string& out) {
    // The value picks one, two or three bytes: 0x4E2D takes the last branch and becomes E4 B8 AD.
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0xD800 || code >= 0xE000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

// True for empty text as well, which lets an open side of a range through.
bool IsDigits(std::string_view text) {
    return text.find_first_not_of("0123456789") == std::string_view::npos;
}

// "first-last", either side possibly empty.
bool IsReadableByteRange(std::string_view range) {
    const std::size_t dash = range.find('-');
    if (dash == std::string_view::npos) {
        return false;
    }
    const std::string_view first = range.substr(0, dash);
    const std::string_view last = range.substr(dash + 1);
    if (!IsDigits(first) || !IsDigits(last)) {
        return false;
    }
    // -1 marks a side left empty. A parsed side cannot be negative, as only digits get this far.
    std::int64_t from = -1;
    std::int64_t to = -1;
    for (const auto& [digits, number] : {std::pair{first, &from}, std::pair{last, &to}}) {
        if (digits.empty()) {
            continue;
        }
        const auto [end, error] =
            std::from_chars(digits.data(), digits.data() + digits.size(), *number);
        // Digits too large for 64 bits end here as an error, so such a range is unreadable rather
        // than cut down.
        if (error != std::errc() || end != digits.data() + digits.size()) {
            return false;
        }
    }
    // Order matters only with both sides given: "5-2" fails, while "5-", "-5" and even "-" pass.
    return from < 0 || to < 0 || from <= to;
}

bool IsRangeSpace(char c) {
    return IsBlank(c) || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

// The pointer goes into `headers` and is good only until that vector changes.
const std::string* HttpRequest::Header(std::string_view name) const {
    for (const auto& [key, value] : headers) {
        if (text::equalsIgnoringAsciiCase(key, name)) {
            return &value;
        }
    }
    return nullptr;
}

std::vector<std::string> HttpRequest::Headers(std::string_view name) const {
    std::vector<std::string> values;
    for (const auto& [key, value] : headers) {
        if (text::equalsIgnoringAsciiCase(key, name)) {
            values.push_back(value);
        }
    }
    return values;
}

std::string DecodeEscapes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        int value = 0;
        // A "%" as the last byte has nothing after it to look at and is kept.
        if (text[i] != '%' || i + 1 >= text.size()) {
            out += text[i];
        } else if (text[i + 1] == 'u') {
            if (text.size() >= i + 6 && HexValue(text.substr(i + 2, 4), value)) {
                AppendUtf8(value, out);
                // Five more with the loop's own step pass all six characters of "%uXXXX". Decoded
                // text is not scanned again, so "%2541" gives "%41" and not "A".
                i += 5;
            } else {
                out += text[i];
            }
        } else if (text.size() >= i + 3 && HexValue(text.substr(i + 1, 2), value)) {
            out += static_cast<char>(value);
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

bool ParseRequest(std::string_view head, HttpRequest& request) {
    const std::size_t lineEnd = head.find("\r\n");
    std::string_view line = head.substr(0, lineEnd);
    // A NUL ends the line where it stands: what follows it is not read.
    const bool hasNul = line.find('\0') != std::string_view::npos;
    line = line.substr(0, line.find('\0'));
    // Only a space separates: "GET", a tab and "/x" make one piece, and the line then falls short
    // of three.
    const std::vector<std::string_view> parts = Pieces(line, ' ');
    if (!parts.empty()) {
        // Set before any check can fail, so that a refused request still has its method to show.
        request.method = std::string(parts[0]);
    }
    if (hasNul || parts.size() != 3) {
        return false;
    }
    request.target = std::string(parts[1]);
    request.version = std::string(parts[2]);
    if (std::find(kMethods.begin(), kMethods.end(), request.method) == kMethods.end() ||
        (request.version != "HTTP/1.1" && request.version != "HTTP/1.0")) {
        return false;
    }
    request.target = request.target.substr(0, request.target.find('#'));
    const std::vector<std::string_view> targetParts = Pieces(request.target, '?');
    if (targetParts.size() > 2) {
        return false;
    }
    request.path = targetParts.empty() ? std::string() : DecodeEscapes(targetParts[0]);

    std::string_view rest =
        lineEnd == std::string_view::npos ? std::string_view() : head.substr(lineEnd + 2);
    // The blank line that ends the head comes through here too; it has no colon and is passed
    // over.
    while (!rest.empty()) {
        const std::size_t end = rest.find("\r\n");
        std::string_view header = rest.substr(0, end);
        // Trailing blanks go before the colon is looked for, so a value of blanks alone ends up
        // empty and its line is left out.
        while (!header.empty() && IsBlank(header.back())) {
            header.remove_suffix(1);
        }
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
        const std::size_t colon = header.find(':');
        if (colon == std::string_view::npos) {
            continue;
        }
        // Blanks before the name, or between it and its colon, stay in it.
        std::string_view value = header.substr(colon + 1);
        while (!value.empty() && IsBlank(value.front())) {
            value.remove_prefix(1);
        }
        if (!value.empty()) {
            request.headers.emplace_back(std::string(header.substr(0, colon)),
                                         DecodeEscapes(value));
        }
    }
    return true;
}

bool IsReadableRange(std::string_view value) {
    constexpr std::string_view kUnit = "bytes=";
    if (value.substr(0, kUnit.size()) != kUnit) {
        return false;
    }
    value.remove_prefix(kUnit.size());
    bool first = true;
    while (true) {
        const std::size_t comma = value.find(',');
        std::string_view range = value.substr(0, comma);
        // White space is skipped only after a comma: "bytes=0-1, 5-" is readable, "bytes= 0-1" is
        // not.
        if (!first) {
            while (!range.empty() && IsRangeSpace(range.front())) {
                range.remove_prefix(1);
            }
        }
        // An empty piece has no dash, so a trailing comma makes the whole value unreadable.
        if (!IsReadableByteRange(range)) {
            return false;
        }
        if (comma == std::string_view::npos) {
            return true;
        }
        value.remove_prefix(comma + 1);
        first = false;
    }
}

}  // namespace verode::service
