#pragma once

// A request head read into its parts: the request line and the header lines,
// read the way the service's clients and the proxies in front of it have
// always been answered. The head's bounds and limits are the scanner's
// (request_head.h); this only takes apart a head known to be complete.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace verode::service {

struct HttpRequest {
    std::string method;
    std::string target;  // as sent, without a fragment
    std::string version;
    std::string path;  // the target's path, its escapes decoded
    // Names as sent; values with blanks trimmed and escapes decoded. Lines
    // without a colon or without a value are left out.
    std::vector<std::pair<std::string, std::string>> headers;

    // The first value of the header `name` (in any case), or nullptr.
    const std::string* Header(std::string_view name) const;
    // Every value of the header `name`, in order.
    std::vector<std::string> Headers(std::string_view name) const;
};

// Reads `head` (request line to blank line, CR LF line ends). False when the
// request line is not "METHOD TARGET HTTP/1.x" with a known method, or the
// target holds more than one query; `request.method` then holds what stood
// in the method's place, if anything.
bool ParseRequest(std::string_view head, HttpRequest& request);

// Whether a Range header's value is one a client may send ("bytes=" and
// ranges of which none ends before it starts). Ranges are never applied:
// answers are small, and parts of them only a way to multiply one.
bool IsReadableRange(std::string_view value);

// "%XX" and "%uXXXX" escapes decoded; anything else, a malformed escape
// included, kept as it is.
std::string DecodeEscapes(std::string_view text);

}  // namespace verode::service
