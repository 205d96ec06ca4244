/*
 * Finds the address that a request counts under. Every address is first brought to one canonical
 * spelling, so that trust can be decided by comparing plain text. The proxy list is parsed into
 * that form ahead of time, and the walk through the forwarded headers converts each item before it
 * looks it up.
 */
#include "http/client_address.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>

namespace verode::service {

namespace {

std::string_view TrimBlanks(std::string_view text) {
    const size_t first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    const size_t last = text.find_last_not_of(" \t");
    return text.substr(first, last - first + 1);
}

// An exact text comparison: both sides must be canonical, or "::0001" would not match "::1".
bool IsTrusted(std::string_view address, const std::vector<std::string>& trusted) {
    return std::find(trusted.begin(), trusted.end(), address) != trusted.end();
}

}  // namespace

std::optional<std::string> CanonicalAddress(std::string_view text) {
    // inet_pton reads up to a NUL: "1.2.3.4\0x" is no address.
    if (text.empty() || text.size() > INET6_ADDRSTRLEN ||
        text.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    // inet_pton needs a terminating NUL, which a string_view does not promise.
    const std::string copy(text);
    char out[INET6_ADDRSTRLEN] = {};
    in_addr v4{};
    if (inet_pton(AF_INET, copy.c_str(), &v4) == 1) {
        return inet_ntop(AF_INET, &v4, out, sizeof out) ? std::optional<std::string>(out)
                                                        : std::nullopt;
    }
    in6_addr v6{};
    if (inet_pton(AF_INET6, copy.c_str(), &v6) != 1) {
        return std::nullopt;
    }
    if (IN6_IS_ADDR_V4MAPPED(&v6)) {
        std::copy_n(v6.s6_addr + 12, 4, reinterpret_cast<unsigned char*>(&v4.s_addr));
        return inet_ntop(AF_INET, &v4, out, sizeof out) ? std::optional<std::string>(out)
                                                        : std::nullopt;
    }
    return inet_ntop(AF_INET6, &v6, out, sizeof out) ? std::optional<std::string>(out)
                                                     : std::nullopt;
}

std::optional<std::vector<std::string>> ParseTrustedProxies(std::string_view list) {
    std::vector<std::string> addresses;
    while (true) {
        const size_t comma = list.find(',');
        // An empty item is no address, so an empty list or a trailing comma refuses the whole
        // list. On the last item comma is npos and substr takes the rest.
        const auto address = CanonicalAddress(TrimBlanks(list.substr(0, comma)));
        if (!address) {
            return std::nullopt;
        }
        addresses.push_back(*address);
        if (comma == std::string_view::npos) {
            return addresses;
        }
        list.remove_prefix(comma + 1);
    }
}

std::string ClientAddressOf(std::string_view peer, const std::vector<std::string>& forwardedFor,
                            const std::vector<std::string>& trusted) {
    std::string client = CanonicalAddress(peer).value_or(std::string(peer));
    if (!IsTrusted(client, trusted)) {
        return client;
    }
    // Right to left over every report, the last header's last item first.
    for (auto header = forwardedFor.rbegin(); header != forwardedFor.rend(); ++header) {
        std::string_view items = *header;
        while (true) {
            const size_t comma = items.rfind(',');
            const std::string_view item =
                TrimBlanks(comma == std::string_view::npos ? items : items.substr(comma + 1));
            // Empty items, as in "a,,b", are passed over and do not end the walk.
            if (!item.empty()) {
                const auto address = CanonicalAddress(item);
                if (!address) {
                    return client;
                }
                client = *address;
                if (!IsTrusted(client, trusted)) {
                    return client;
                }
            }
            if (comma == std::string_view::npos) {
                break;
            }
            items = items.substr(0, comma);
        }
    }
    // Every hop trusted: the left-most report is as far back as anyone saw.
    return client;
}

std::string SocketAddressText(const sockaddr_storage& address, int& port) {
    char text[INET6_ADDRSTRLEN] = {};
    port = 0;
    if (address.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&address);
        inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
        port = ntohs(v4->sin_port);
    } else if (address.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&address);
        inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
        port = ntohs(v6->sin6_port);
    }
    // An IPv4 client on an IPv6 socket shows up as a mapped address and becomes plain IPv4 here.
    // For another family the text is still empty, and value_or returns it so.
    return CanonicalAddress(text).value_or(text);
}

}  // namespace verode::service
