#include "settings/target_url.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace verode {
namespace {

using ::testing::HasSubstr;

TEST(ParseTargetUrl, ReadsEachProtocolWithItsDefaultPort) {
    struct Case {
        const char* url;
        TargetProtocol protocol;
        const char* host;
        int port;
        const char* database;
    };
    const Case cases[] = {
        {"z3950://z3950.example.org:2100/UCS01U", TargetProtocol::Z3950, "z3950.example.org", 2100,
         "UCS01U"},
        {"z3950://z3950.example.org/Default", TargetProtocol::Z3950, "z3950.example.org", 210,
         "Default"},
        {"Z3950://127.0.0.1:9999/db+other", TargetProtocol::Z3950, "127.0.0.1", 9999, "db+other"},
        {"sru://sru.example.org/opac/sru", TargetProtocol::Sru, "sru.example.org", 80, "opac/sru"},
        {"sru://sru.example.org:8080", TargetProtocol::Sru, "sru.example.org", 8080, ""},
        {"sru+https://sru.example.org/sru", TargetProtocol::SruHttps, "sru.example.org", 443,
         "sru"},
        {"sru+https://sru.example.org:8443/", TargetProtocol::SruHttps, "sru.example.org", 8443,
         ""},
        {"z3950://[::1]:2100/Default", TargetProtocol::Z3950, "[::1]", 2100, "Default"},
        {"sru://[2001:db8::7]/sru", TargetProtocol::Sru, "[2001:db8::7]", 80, "sru"},
        {"z3950://[::ffff:127.0.0.1]/Default", TargetProtocol::Z3950, "[::ffff:127.0.0.1]", 210,
         "Default"},
        {"z3950://a.example:65535/d", TargetProtocol::Z3950, "a.example", 65535, "d"},
        {"z3950://a.example:1/d", TargetProtocol::Z3950, "a.example", 1, "d"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        const std::optional<TargetUrl> url = ParseTargetUrl(c.url);
        ASSERT_TRUE(url) << *CheckTargetUrl(c.url);
        EXPECT_FALSE(CheckTargetUrl(c.url));
        EXPECT_EQ(url->protocol, c.protocol);
        EXPECT_EQ(url->host, c.host);
        EXPECT_EQ(url->port, c.port);
        EXPECT_EQ(url->database, c.database);
    }
}

TEST(ParseTargetUrl, RefusesWhatYazCouldNotUseAndSaysWhy) {
    using namespace std::string_literals;
    struct Case {
        std::string url;
        const char* why;
    };
    const Case cases[] = {
        {"", "z3950://"},
        {"z3950.example.org:210/Default", "z3950://"},
        {"http://sru.example.org/sru", "z3950://"},
        {"tcp:z3950.example.org:210/Default", "z3950://"},
        {"z39.50s://z3950.example.org/Default", "z3950://"},
        {"z3950://reader@z3950.example.org/Default", "用户名"},
        {"z3950://reader:secret@z3950.example.org/Default", "用户名"},
        {"sru://sru.example.org/sru?version=1.2", "查询"},
        {"sru://sru.example.org/sru#top", "片段"},
        {"z3950://z3950.example.org:210/Default ", "空白"},
        {"z3950://z3950 .example.org/Default", "空白"},
        {"z3950://z3950.example.org/Def\tault", "空白"},
        {"z3950://z3950.example.org/De\x1b[2Jfault", "控制字符"},
        {"z3950://z3950.example.org/\0Default"s, "控制字符"},
        {"z3950://z3950.example.org/数据库", "非 ASCII"},
        {"z3950:///Default", "主机名"},
        {"z3950://:210/Default", "主机名"},
        {"z3950://-a.example/Default", "主机名"},
        {"z3950://a!b.example/Default", "主机名"},
        {"z3950://[]/Default", "IPv6"},
        {"z3950://[::1/Default", "IPv6"},
        {"z3950://[fe80::1%eth0]/Default", "IPv6"},
        {"z3950://[zz::1]/Default", "IPv6"},
        {"z3950://a.example:0/Default", "端口"},
        {"z3950://a.example:65536/Default", "端口"},
        {"z3950://a.example:/Default", "端口"},
        {"z3950://a.example:21x/Default", "端口"},
        {"z3950://a.example:-1/Default", "端口"},
        {"z3950://a.example:+21/Default", "端口"},
        {"z3950://a.example:0000210/Default", "端口"},
        {"z3950://z3950.example.org:210", "数据库"},
        {"z3950://z3950.example.org:210/", "数据库"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        EXPECT_FALSE(ParseTargetUrl(c.url));
        const std::optional<std::string> why = CheckTargetUrl(c.url);
        ASSERT_TRUE(why);
        EXPECT_THAT(*why, HasSubstr(c.why));
    }
}

}  // namespace
}  // namespace verode
