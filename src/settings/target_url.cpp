/*
 * Splits a target address into protocol, host, port and database, or gives the message that tells
 * the user why it is refused. Both public functions run the same reader and each keeps one side of
 * its answer, so an address has a refusal message exactly when it does not parse. The reader
 * checks bytes, scheme, authority, port, host and then the database, and the first failure ends
 * it. Nothing is kept between calls.
 */
#include "settings/target_url.h"

#include <algorithm>
#include <array>
#include <utility>
#include <variant>

#include "text/byte_string.h"

namespace verode {

namespace {

struct Scheme {
    // Includes the "://", so no prefix begins another and the order of the table does not matter.
    std::string_view prefix;
    TargetProtocol protocol;
    int defaultPort;
};

constexpr std::array<Scheme, 3> kSchemes{{
    {"z3950://", TargetProtocol::Z3950, 210},
    {"sru://", TargetProtocol::Sru, 80},
    {"sru+https://", TargetProtocol::SruHttps, 443},
}};

bool IsHostNameByte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_';
}

// A name made of name bytes, or an IPv6 address in brackets (IPv4 tail
// allowed). Zone ids ("%eth0") are refused: YAZ would read them as part of
// the address anyway.
std::optional<std::string> CheckHost(std::string_view host) {
    if (host.empty()) {
        return "缺少主机名";
    }
    if (host.front() == '[') {
        // For a lone "[" the count wraps round, but substr cuts it to the empty rest; the size
        // test below then refuses it.
        const std::string_view inside = host.substr(1, host.size() - 2);
        const bool wellFormed =
            host.size() > 2 && host.back() == ']' && inside.find(':') != std::string_view::npos &&
            inside.find_first_not_of("0123456789abcdefABCDEF:.") == std::string_view::npos;
        return wellFormed ? std::nullopt : std::optional<std::string>("方括号中应为 IPv6 地址");
    }
    if (host.front() == '-' || host.front() == '.') {
        return "主机名应以字母或数字开头";
    }
    for (const char c : host) {
        if (!IsHostNameByte(c)) {
            return "主机名中有不可用的字符";
        }
    }
    return std::nullopt;
}

std::variant<TargetUrl, std::string> ReadTargetUrl(std::string_view url) {
    for (const char c : url) {
        const auto b = static_cast<unsigned char>(c);
        // Whatever passes is printable ASCII, so the host and path can be copied byte for byte; a
        // %XX stays encoded in the result.
        if (b <= 0x20 || b >= 0x7F) {
            return "不能含空白、控制字符或非 ASCII 字符（请用 %XX 写法）";
        }
    }
    const auto scheme = std::find_if(kSchemes.begin(), kSchemes.end(), [url](const Scheme& s) {
        return url.size() >= s.prefix.size() &&
               text::equalsIgnoringAsciiCase(url.substr(0, s.prefix.size()), s.prefix);
    });
    if (scheme == kSchemes.end()) {
        return "应以 z3950://、sru:// 或 sru+https:// 开头";
    }
    TargetUrl target;
    target.protocol = scheme->protocol;
    target.port = scheme->defaultPort;

    std::string_view rest = url.substr(scheme->prefix.size());
    const std::size_t slash = rest.find('/');
    // Without a slash the position is npos, which makes the whole rest the authority and leaves
    // the path empty.
    std::string_view authority = rest.substr(0, slash);
    const std::string_view path =
        slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    // Only the part before the first slash is searched, so an "@" in the path is accepted.
    if (authority.find('@') != std::string_view::npos) {
        return "地址中不能带用户名或密码，请用 user 和 password 设置";
    }
    if (url.find_first_of("?#") != std::string_view::npos) {
        return "地址不能带查询（?）或片段（#）";
    }

    // The port follows the colon after the host; an IPv6 address's own
    // colons are inside its brackets.
    std::size_t colon = authority.find(':');
    if (authority.starts_with('[')) {
        const std::size_t bracket = authority.find(']');
        if (bracket == std::string_view::npos) {
            return "方括号中应为 IPv6 地址";
        }
        // In "[::1]:2100" the bracket is at 4 and the colon at 5, directly after it. Text in
        // between, as in "[::1]x:80", is refused; "[::1]" alone keeps the default port.
        colon = authority.find(':', bracket);
        if (colon != bracket + 1 && bracket + 1 < authority.size()) {
            return "主机名中有不可用的字符";
        }
    }
    if (colon != std::string_view::npos) {
        const std::string_view port = authority.substr(colon + 1);
        // parseInt would take leading blanks and a sign, so "+80" has to be stopped here. An empty
        // port, as in "host:", is refused too rather than given the default.
        const bool digitsOnly = !port.empty() && port.size() <= 5 &&
                                port.find_first_not_of("0123456789") == std::string_view::npos;
        const std::optional<std::int32_t> number = digitsOnly ? text::parseInt(port) : std::nullopt;
        if (!number || *number < 1 || *number > 65535) {
            return "端口应为 1 到 65535 的整数";
        }
        target.port = *number;
        // CheckHost must see the host alone: a colon is not a host name byte.
        authority = authority.substr(0, colon);
    }
    if (auto refused = CheckHost(authority)) {
        return std::move(*refused);
    }
    target.host = std::string(authority);

    if (target.protocol == TargetProtocol::Z3950 && path.empty()) {
        return "Z39.50 地址须写数据库名：z3950://主机:端口/数据库";
    }
    target.database = std::string(path);
    return target;
}

}  // namespace

std::optional<TargetUrl> ParseTargetUrl(std::string_view url) {
    std::variant<TargetUrl, std::string> read = ReadTargetUrl(url);
    if (auto* target = std::get_if<TargetUrl>(&read)) {
        return std::move(*target);
    }
    return std::nullopt;
}

std::optional<std::string> CheckTargetUrl(std::string_view url) {
    std::variant<TargetUrl, std::string> read = ReadTargetUrl(url);
    if (auto* refused = std::get_if<std::string>(&read)) {
        return std::move(*refused);
    }
    return std::nullopt;
}

}  // namespace verode
