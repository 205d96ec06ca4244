#pragma once

// The address of a Z39.50 or SRU target as the settings write it:
//   z3950://HOST:PORT/DATABASE
//   sru://HOST:PORT/PATH          sru+https://HOST:PORT/PATH

#include <optional>
#include <string>
#include <string_view>

namespace verode {

enum class TargetProtocol { Z3950, Sru, SruHttps };

struct TargetUrl {
    TargetProtocol protocol = TargetProtocol::Z3950;
    std::string host;      // a name, IPv4 address or [IPv6] address, as written
    int port = 0;          // 210 for Z39.50, 80 for SRU and 443 for SRU over TLS when not written
    std::string database;  // Z39.50: the database; SRU: the path without its leading '/'
};

// Nothing for anything else, including an address with a user, a query, a
// fragment, blanks or control bytes, or a Z39.50 address without a database.
std::optional<TargetUrl> ParseTargetUrl(std::string_view url);

// Why ParseTargetUrl refuses `url`, in the words shown to the user; nothing
// when it takes it.
std::optional<std::string> CheckTargetUrl(std::string_view url);

}  // namespace verode
