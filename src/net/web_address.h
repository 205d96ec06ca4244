#pragma once

// The parts every request address of the tool is made of: the scheme in front
// of a configured host and the encoding of the values in a query.

#include <string>
#include <string_view>

namespace verode::net {

// One query value, byte by byte: ASCII letters, digits and "-", ".", "_", "~"
// stay as they are; every other byte becomes "%" and two upper-case hex
// digits, so a GBK character becomes two escapes.
std::string PercentEncode(std::string_view value);

// Whether `url` starts with "http://" or "https://" (the scheme in any case).
bool HasWebScheme(std::string_view url);

// "http://" + host, or the host as given when it already starts with an http
// or https scheme; trailing "/" dropped so that a path can follow.
std::string WebRootAddress(std::string_view host);

}  // namespace verode::net
