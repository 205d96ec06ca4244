#include "http/request_head.h"

#include <gtest/gtest.h>

#include <string>

namespace verode::service {
namespace {

TEST(RequestHead, FindsTheEndOfAHeadWithinItsLimits) {
    const HeadLimits limits{64, 4};
    struct Case {
        const char* name;
        std::string bytes;
        HeadState state;
        size_t length;
    };
    const Case cases[] = {
        {"complete", "GET / HTTP/1.1\r\nHost: a\r\n\r\n", HeadState::Complete, 27},
        {"a pipelined request after it", "GET / HTTP/1.1\r\n\r\nGET /x HTTP/1.1\r\n\r\n",
         HeadState::Complete, 18},
        {"bare LF lines", "GET / HTTP/1.1\nHost: a\n\n", HeadState::Complete, 24},
        {"no blank line yet", "GET / HTTP/1.1\r\nHost: a\r\n", HeadState::Incomplete, 0},
        {"CR without its LF", "GET / HTTP/1.1\r\n\r", HeadState::Incomplete, 0},
        {"an empty first line is no head", "\r\n", HeadState::Incomplete, 0},
        {"request line and three headers", "G\r\nA:1\r\nB:1\r\nC:1\r\n\r\n", HeadState::Complete,
         20},
        {"one header line too many", "G\r\nA:1\r\nB:1\r\nC:1\r\nD:1\r\n\r\n", HeadState::TooLarge,
         0},
        {"too many lines before the rest arrives", "G\r\nA\r\nB\r\nC\r\nD\r\n", HeadState::TooLarge,
         0},
        {"bytes fill the allowance", "GET / HTTP/1.1\r\nX: " + std::string(60, 'x'),
         HeadState::TooLarge, 0},
        {"request line fills the allowance", "GET /" + std::string(70, 'x'), HeadState::UriTooLong,
         0},
        {"complete exactly at the limit", "GET /" + std::string(55, 'x') + "\r\n\r\n",
         HeadState::Complete, 64},
    };
    for (const Case& c : cases) {
        RequestHeadScanner scanner(limits);
        const HeadScan scan = scanner.Scan(c.bytes);
        EXPECT_EQ(scan.state, c.state) << c.name;
        EXPECT_EQ(scan.length, c.length) << c.name;
    }
}

TEST(RequestHead, AHeadThatTricklesInIsFoundAsWhole) {
    const std::string head = "GET /VeRode.asp?fun=ver HTTP/1.1\r\nHost: a\r\n\r\nGET";
    RequestHeadScanner scanner;
    std::string received;
    HeadScan scan;
    for (char byte : head) {
        received += byte;
        scan = scanner.Scan(received);
        if (scan.state != HeadState::Incomplete) {
            break;
        }
    }
    EXPECT_EQ(scan.state, HeadState::Complete);
    EXPECT_EQ(scan.length, head.size() - 3);

    // The next request on the connection is scanned afresh.
    scanner.Reset();
    EXPECT_EQ(scanner.Scan("GET / HTTP/1.1\r\n").state, HeadState::Incomplete);
    EXPECT_EQ(scanner.Scan("GET / HTTP/1.1\r\n\r\n").length, 18u);
}

}  // namespace
}  // namespace verode::service
