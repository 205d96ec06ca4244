/*
 * Puts a scheme in front of a host that has none and escapes query values, with stateless
 * functions that look at bytes and never at characters.
 */
#include "net/web_address.h"

#include "text/byte_string.h"

namespace verode::net {

namespace {

bool IsUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
    // A text shorter than the prefix yields a shorter piece, which cannot equal it.
    return text::equalsIgnoringAsciiCase(s.substr(0, prefix.size()), prefix);
}

}  // namespace

std::string PercentEncode(std::string_view value) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size() * 3);
    for (const char ch : value) {
        // Where char is signed, a GBK byte would be negative and index outside kHex; as unsigned,
        // 0xC4 gives 12 and 4, hence "%C4".
        const auto c = static_cast<unsigned char>(ch);
        if (IsUnreserved(c)) {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    return out;
}

bool HasWebScheme(std::string_view url) {
    return StartsWithNoCase(url, "http://") || StartsWithNoCase(url, "https://");
}

std::string WebRootAddress(std::string_view host) {
    while (!host.empty() && host.back() == '/') {
        host.remove_suffix(1);
    }
    if (HasWebScheme(host)) {
        return std::string(host);
    }
    return "http://" + std::string(host);
}

}  // namespace verode::net
