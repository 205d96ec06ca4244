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
        // The request parser ends lines at CR LF only; a head that ended
        // elsewhere for the scanner would be read on past its end.
        {"bare LF lines", "GET / HTTP/1.1\nHost: a\n\n", HeadState::Malformed, 0},
        {"a bare LF before the blank line", "GET / HTTP/1.1\r\nHost: a\r\n\n", HeadState::Malformed,
         0},
        {"a bare LF inside", "GET / HTTP/1.1\r\nHost: a\n\r\n", HeadState::Malformed, 0},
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

// A body is never read: the bytes after the head would be taken for the next
// request, so a head that announces one must end its connection.
TEST(RequestHead, SaysWhetherTheHeadAnnouncesABody) {
    struct Case {
        const char* header;
        bool body;
    };
    const Case cases[] = {
        {"Host: a", false},
        {"Content-Length: 0", false},
        {"Content-Length: 00", false},
        {"Content-Length: 12", true},
        {"content-length:7", true},
        {"Content-Length : 7", true},
        {"CONTENT-LENGTH:\t1", true},
        {"Content-Length: x", true},
        {"Transfer-Encoding: chunked", true},
        {"transfer-encoding: identity", true},
        {"X-Content-Length: 12", false},
        {"Content-Lengths: 12", false},
    };
    for (const Case& c : cases) {
        RequestHeadScanner scanner;
        const std::string head =
            "GET /x HTTP/1.1\r\nHost: a\r\n" + std::string(c.header) + "\r\n\r\n";
        const HeadScan scan = scanner.Scan(head);
        EXPECT_EQ(scan.state, HeadState::Complete) << c.header;
        EXPECT_EQ(scan.announcesBody, c.body) << c.header;
    }
    // A header named so in the request line's target is no header.
    RequestHeadScanner scanner;
    EXPECT_FALSE(scanner.Scan("GET /Content-Length:5 HTTP/1.1\r\n\r\n").announcesBody);
    // Nor does one request's body outlive it on the connection.
    scanner.Reset();
    EXPECT_TRUE(scanner.Scan("GET / HTTP/1.1\r\nContent-Length: 3\r\n\r\n").announcesBody);
    scanner.Reset();
    EXPECT_FALSE(scanner.Scan("GET / HTTP/1.1\r\n\r\n").announcesBody);
}

// The request line is held to the request parser's own limit, so that the
// refusal comes from the acceptor, which says that it closes the connection.
TEST(RequestHead, HoldsTheRequestLineToItsLimit) {
    const HeadLimits limits{64, 4, 16};  // 16 bytes with the CR LF
    struct Case {
        const char* name;
        std::string bytes;
        HeadState state;
    };
    const Case cases[] = {
        {"at its limit", "GET /456789abc\r\n\r\n", HeadState::Complete},
        {"one byte over", "GET /456789abcd\r\n\r\n", HeadState::UriTooLong},
        {"over before its end arrives", "GET /456789abcde", HeadState::UriTooLong},
        {"its end still to come", "GET /456789abc\r", HeadState::Incomplete},
        {"headers longer than it", "GET / HTTP/1.1\r\nX: 456789abcdef\r\n\r\n",
         HeadState::Complete},
    };
    for (const Case& c : cases) {
        RequestHeadScanner scanner(limits);
        EXPECT_EQ(scanner.Scan(c.bytes).state, c.state) << c.name;
    }
}

TEST(RequestHead, AHeadThatTricklesInEndsAsOneScannedAtOnce) {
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

    // However the bytes arrive, the head ends the same way: a line that
    // reached its limit is refused before anything after it counts.
    const HeadLimits small{1024, 10, 8, 16};
    for (const std::string& bytes : {std::string("GET /x HTTP/1.1\n"),
                                     std::string("GET /x\r\nX: ") + std::string(20, 'a') + "\n",
                                     std::string("GET /\r\nHost: a\r\n\r\n")}) {
        RequestHeadScanner whole(small);
        const HeadScan atOnce = whole.Scan(bytes);
        RequestHeadScanner trickled(small);
        HeadScan byByte;
        for (size_t n = 1; n <= bytes.size(); ++n) {
            byByte = trickled.Scan(std::string_view(bytes).substr(0, n));
            if (byByte.state != HeadState::Incomplete) {
                break;
            }
        }
        EXPECT_EQ(atOnce.state, byByte.state) << bytes;
        EXPECT_EQ(atOnce.length, byByte.length) << bytes;
    }

    // The next request on the connection is scanned afresh.
    scanner.Reset();
    EXPECT_EQ(scanner.Scan("GET / HTTP/1.1\r\n").state, HeadState::Incomplete);
    EXPECT_EQ(scanner.Scan("GET / HTTP/1.1\r\n\r\n").length, 18u);
}

}  // namespace
}  // namespace verode::service
