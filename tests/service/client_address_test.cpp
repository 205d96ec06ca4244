/*
 * Checks how the client's address is found when a request may have come through proxies.
 * ClientAddressOf starts at the peer and reads the forwarded chain from its right end, going on
 * while the address reached is in the trusted list, so a client gains nothing by sending the
 * header itself. ParseTrustedProxies makes such a list from text and refuses the whole text if one
 * item is not an address.
 */
#include "http/client_address.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace verode::service {
namespace {

TEST(ClientAddress, BelievesForwardedForOnlyAsFarAsTrustedProxiesReach) {
    const std::vector<std::string> trusted = {"10.0.0.1", "10.0.0.2", "::1"};
    struct Case {
        const char* name;
        const char* peer;
        // Strings rather than char pointers, so that an item can hold a NUL: 12 characters of
        // address, the NUL and an x make the 14 given below.
        std::vector<std::string> forwardedFor;
        const char* client;
    };
    const Case cases[] = {
        {"no proxy, no header", "192.0.2.7", {}, "192.0.2.7"},
        {"untrusted peer: its header is a claim", "192.0.2.7", {"198.51.100.1"}, "192.0.2.7"},
        {"trusted peer names the client", "10.0.0.1", {"198.51.100.1"}, "198.51.100.1"},
        {"client-made prefix is passed over",
         "10.0.0.1",
         {"1.1.1.1, 198.51.100.1"},
         "198.51.100.1"},
        {"two trusted hops", "10.0.0.1", {"1.1.1.1, 198.51.100.1, 10.0.0.2"}, "198.51.100.1"},
        {"several headers read as one chain",
         "10.0.0.1",
         {"1.1.1.1", "198.51.100.1"},
         "198.51.100.1"},
        {"trusted peer without a header", "10.0.0.1", {}, "10.0.0.1"},
        {"every hop trusted: the left-most", "10.0.0.1", {"10.0.0.2"}, "10.0.0.2"},
        {"blanks and empty items", "10.0.0.1", {" 198.51.100.1 ,, "}, "198.51.100.1"},
        {"a report that is no address stops at its writer",
         "10.0.0.1",
         {"198.51.100.1, unknown"},
         "10.0.0.1"},
        {"address with a port is no address", "10.0.0.1", {"198.51.100.1:4711"}, "10.0.0.1"},
        {"an address and more after a NUL is no address",
         "10.0.0.1",
         {std::string("198.51.100.1\0x", 14)},
         "10.0.0.1"},
        {"IPv6 client, canonical", "10.0.0.1", {"2001:DB8:0:0::1"}, "2001:db8::1"},
        {"IPv4-mapped peer is the IPv4 proxy", "::ffff:10.0.0.1", {"198.51.100.1"}, "198.51.100.1"},
        {"IPv6 loopback proxy", "::1", {"198.51.100.1"}, "198.51.100.1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ClientAddressOf(c.peer, c.forwardedFor, trusted), c.client) << c.name;
    }
    EXPECT_EQ(ClientAddressOf("10.0.0.1", {"198.51.100.1"}, {}), "10.0.0.1") << "nobody trusted";
}

TEST(ClientAddress, ReadsTheTrustedProxyList) {
    struct Case {
        const char* list;
        std::optional<std::vector<std::string>> expected;
    };
    // An IPv4-mapped item is kept in its IPv4 form. Empty text gives nullopt, not an empty list.
    const Case cases[] = {
        {"127.0.0.1", std::vector<std::string>{"127.0.0.1"}},
        {"10.0.0.1, ::1,::FFFF:10.0.0.3", std::vector<std::string>{"10.0.0.1", "::1", "10.0.0.3"}},
        {"", std::nullopt},
        {"10.0.0.1,", std::nullopt},
        {"proxy.example", std::nullopt},
        {"10.0.0.0/8", std::nullopt},
        {"10.0.0.256", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParseTrustedProxies(c.list), c.expected) << c.list;
    }
}

}  // namespace
}  // namespace verode::service
