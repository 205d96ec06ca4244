/*
 * Checks the helpers that turn configured hosts and raw values into parts of a web address.
 * Encoding works on bytes, not characters, so GBK text needs no conversion first. The scheme is
 * matched without regard to case.
 */
#include "net/web_address.h"

#include <gtest/gtest.h>

namespace verode::net {
namespace {

TEST(PercentEncode, KeepsOnlyUnreservedBytes) {
    struct Case {
        const char* name;
        std::string_view value;
        std::string_view expected;
    };
    // The controls need an explicit length of 5, since a view made from the bare literal would end
    // at its leading zero byte. In the last row the trail byte 0x40 is also "@", and is escaped
    // like any other.
    const Case cases[] = {
        {"empty", "", ""},
        {"unreserved", "AZaz09-._~", "AZaz09-._~"},
        {"digits", "9787560012345", "9787560012345"},
        {"ampersand and equals", "a&b=c", "a%26b%3Dc"},
        {"blank is no plus", "a b", "a%20b"},
        {"plus", "a+b", "a%2Bb"},
        {"percent", "100%", "100%25"},
        {"reserved delimiters", "/?#[]@!$'()*,;:", "%2F%3F%23%5B%5D%40%21%24%27%28%29%2A%2C%3B%3A"},
        {"controls", std::string_view("\0\t\r\n\x7F", 5), "%00%09%0D%0A%7F"},
        {"GBK byte by byte, upper-case hex", "\xD6\xD0\xCE\xC4", "%D6%D0%CE%C4"},
        {"GBK trail byte that is ASCII", "\x81\x40", "%81%40"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PercentEncode(c.value), c.expected) << c.name;
    }
}

// A given scheme keeps its spelling, and a trailing slash is dropped so that a path can be
// appended.
TEST(WebRootAddress, PutsHttpInFrontUnlessASchemeIsGiven) {
    struct Case {
        std::string_view host;
        std::string_view expected;
    };
    const Case cases[] = {
        {"127.0.0.1:8931", "http://127.0.0.1:8931"},
        {"opac.example.org", "http://opac.example.org"},
        {"https://service.example.org", "https://service.example.org"},
        {"HTTPS://service.example.org:8443/", "HTTPS://service.example.org:8443"},
        {"http://service.example.org", "http://service.example.org"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WebRootAddress(c.host), c.expected) << c.host;
    }
}

// Both slashes are required, and "httpx" shows that a mere prefix match is not enough.
TEST(HasWebScheme, AcceptsOnlyHttpAndHttps) {
    EXPECT_TRUE(HasWebScheme("http://a/"));
    EXPECT_TRUE(HasWebScheme("HtTpS://a/"));
    EXPECT_FALSE(HasWebScheme("file:///etc/passwd"));
    EXPECT_FALSE(HasWebScheme("ftp://a/"));
    EXPECT_FALSE(HasWebScheme("//a/"));
    EXPECT_FALSE(HasWebScheme("httpx://a/"));
    EXPECT_FALSE(HasWebScheme("http:/a"));
    EXPECT_FALSE(HasWebScheme(""));
}

}  // namespace
}  // namespace verode::net
