#pragma once

// Who a request is from. Quotas, login-failure limits and usage reports are
// kept per client address; behind a reverse proxy every request arrives from
// the proxy, which names the real client in X-Forwarded-For. That header is
// written by whoever sends the request, so it is believed only as far as the
// chain of proxies we trust reaches.

#include <sys/socket.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace verode::service {

// An IPv4 or IPv6 address in its canonical text ("::1", "10.0.0.7"), or
// nothing when `text` is no address. IPv4-mapped IPv6 addresses become the
// IPv4 address, so that one client is one key whichever way it connected.
std::optional<std::string> CanonicalAddress(std::string_view text);

// The canonical text of a socket's address, with its port; empty text and
// port 0 for a family other than IPv4 and IPv6.
std::string SocketAddressText(const sockaddr_storage& address, int& port);

// "ADDRESS[,ADDRESS...]" as given to --trusted-proxy, canonical; nothing when
// any item is no address.
std::optional<std::vector<std::string>> ParseTrustedProxies(std::string_view list);

// The client of a request that came from `peer` with the X-Forwarded-For
// headers `forwardedFor` (each a comma-separated list, in the order received).
// Each proxy appends the address it got the request from, so the chain read
// from the right is peer, then the proxies' reports; the first address not in
// `trusted` is the client, as everything left of it may be made up. A report
// that is no address ends the walk at the proxy that wrote it.
std::string ClientAddressOf(std::string_view peer, const std::vector<std::string>& forwardedFor,
                            const std::vector<std::string>& trusted);

}  // namespace verode::service
