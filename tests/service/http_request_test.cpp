/*
 * Checks how request text is read and answer text is written, on strings alone, with no service or
 * socket. ParseRequest fills an HttpRequest from the request line and headers, IsReadableRange
 * judges a range value by itself, and AnswerText turns an HttpAnswer into the exact bytes to send.
 * Most checks run through tables whose rows do not depend on each other, so a new case is one more
 * row. Several rows pin down lenient or odd readings that clients may rely on, so a change in the
 * parser that breaks one changes what they are answered.
 */
#include "http/http_request.h"

#include <gtest/gtest.h>

#include <string>

#include "http/http_answer.h"

namespace verode::service {
namespace {

TEST(HttpRequest, ReadsTheRequestLineAsClientsHaveAlwaysBeenAnswered) {
    struct Case {
        const char* name;
        std::string line;
        bool readable;
        std::string method;
        std::string target;
        std::string path;
    };
    // The target stays as sent apart from a fragment, while the path is cut from the query and
    // decoded: %2e becomes a dot and %u0021 an exclamation mark. Malformed escapes stay as they
    // are. A tab may stand among blanks but does not separate parts by itself. The row with a NUL
    // passes its length, 17, because a string built from the literal alone would end at the NUL;
    // the parser then sees "GET /x", which has no version.
    const Case cases[] = {
        {"a GET of ours", "GET /VeRode.asp?fun=ver HTTP/1.1", true, "GET", "/VeRode.asp?fun=ver",
         "/VeRode.asp"},
        {"HTTP/1.0", "GET /x HTTP/1.0", true, "GET", "/x", "/x"},
        {"blanks between the parts", "GET  /x \t HTTP/1.1", true, "GET", "/x", "/x"},
        {"escapes in the path", "GET /VeRode%2easp%u0021?a=%41 HTTP/1.1", true, "GET",
         "/VeRode%2easp%u0021?a=%41", "/VeRode.asp!"},
        {"a malformed escape kept", "GET /a%zz%4 HTTP/1.1", true, "GET", "/a%zz%4", "/a%zz%4"},
        {"a fragment is not sent on", "GET /VeRode.asp?fun=ver#top HTTP/1.1", true, "GET",
         "/VeRode.asp?fun=ver", "/VeRode.asp"},
        {"an empty query piece", "GET ?/VeRode.asp HTTP/1.1", true, "GET", "?/VeRode.asp",
         "/VeRode.asp"},
        {"any known method", "PATCH /x HTTP/1.1", true, "PATCH", "/x", "/x"},
        {"a second query", "GET /VeRode.asp?a?b HTTP/1.1", false, "GET", "", ""},
        {"a method in small letters", "get /x HTTP/1.1", false, "get", "", ""},
        {"an unknown method", "BREW /x HTTP/1.1", false, "BREW", "", ""},
        {"another version", "GET /x HTTP/2.0", false, "GET", "", ""},
        {"no version", "GET /x", false, "GET", "", ""},
        {"a fourth part", "GET /x HTTP/1.1 more", false, "GET", "", ""},
        {"a tab is no separator", "GET\t/x HTTP/1.1", false, "GET\t/x", "", ""},
        {"a NUL ends the line", std::string("GET /x\0y HTTP/1.1", 17), false, "GET", "", ""},
        {"a HEAD that is not understood", "HEAD", false, "HEAD", "", ""},
    };
    for (const Case& c : cases) {
        // A new object for each row, so that no field is left over from the row before.
        HttpRequest request;
        EXPECT_EQ(ParseRequest(c.line + "\r\nHost: a\r\n\r\n", request), c.readable) << c.name;
        // The method is filled in even when the line is refused, so a caller can still tell that a
        // HEAD was sent. Target and path are compared only for readable lines.
        EXPECT_EQ(request.method, c.method) << c.name;
        if (c.readable) {
            EXPECT_EQ(request.target, c.target) << c.name;
            EXPECT_EQ(request.path, c.path) << c.name;
        }
    }
}

TEST(HttpRequest, ReadsHeaderLinesTrimmedAndDecoded) {
    HttpRequest request;
    ASSERT_TRUE(
        ParseRequest("GET / HTTP/1.1\r\n"
                     "X-Forwarded-For: %31%30.1.2.3 \t\r\n"
                     "connection:close\r\n"
                     "no colon here\r\n"
                     "X-Empty: \r\n"
                     "Host : spaced name\r\n"
                     "X-Forwarded-For:\t10.9.9.9\r\n"
                     "Connection: keep-alive\r\n"
                     "\r\n",
                     request));
    // The line without a colon and the header with an empty value are dropped. Names keep their
    // case and even a blank before the colon, which is why looking up "Host" finds nothing below.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"X-Forwarded-For", "10.1.2.3"}, {"connection", "close"},      {"Host ", "spaced name"},
        {"X-Forwarded-For", "10.9.9.9"}, {"Connection", "keep-alive"},
    };
    EXPECT_EQ(request.headers, expected);
    ASSERT_NE(request.Header("CONNECTION"), nullptr);
    // Lookup ignores case and gives the first match, so the later keep-alive does not override
    // close.
    EXPECT_EQ(*request.Header("CONNECTION"), "close");
    EXPECT_EQ(request.Header("Host"), nullptr);
    EXPECT_EQ(request.Header("X-Empty"), nullptr);
    EXPECT_EQ(request.Headers("x-forwarded-for"),
              (std::vector<std::string>{"10.1.2.3", "10.9.9.9"}));
}

TEST(HttpRequest, TellsARangeAClientMaySendFromOneItMayNot) {
    struct Case {
        const char* value;
        bool readable;
    };
    // A blank may follow a comma but not come before it or after the equals sign, and the unit
    // must be in small letters. A range may not run backwards, though 3-3 is fine. The twenty
    // nines are more than 64 bits can hold.
    const Case cases[] = {
        {"bytes=0-3", true},
        {"bytes=-5", true},
        {"bytes=5-", true},
        {"bytes=-", true},
        {"bytes=0-1, 3-4,5-", true},
        {"bytes=3-3", true},
        {"bytes=5-1", false},
        {"bytes= 0-1", false},
        {"Bytes=0-1", false},
        {"bytes=0-1,", false},
        {"bytes=0-1 ,2-3", false},
        {"bytes=a-1", false},
        {"bytes=0", false},
        {"bytes=99999999999999999999-", false},
        {"junk", false},
        {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsReadableRange(c.value), c.readable) << c.value;
    }
}

TEST(HttpAnswer, WritesHeadersInTheOrderOfTheirNames) {
    struct Case {
        const char* name;
        HttpAnswer answer;
        std::string text;
    };
    // A closing answer leaves out Keep-Alive although its text is set. The refused HEAD still
    // gives 19, the length of the body it does not send. The go-ahead is a complete answer with
    // its own blank line, placed before the real one.
    const Case cases[] = {
        {"kept", HttpAnswer{200, "[OK]1.3", false, false, false, "timeout=10, max=1000", false},
         "HTTP/1.1 200 OK\r\nContent-Length: 7\r\nContent-Type: text/plain; charset=GBK\r\n"
         "Keep-Alive: timeout=10, max=1000\r\n\r\n[OK]1.3"},
        {"closed",
         HttpAnswer{404, "not found\n", false, false, true, "timeout=10, max=1000", false},
         "HTTP/1.1 404 Not Found\r\nConnection: close\r\nContent-Length: 10\r\n"
         "Content-Type: text/plain; charset=GBK\r\n\r\nnot found\n"},
        {"a HEAD refused: the length of what a GET would get, and no body",
         HttpAnswer{405, "method not allowed\n", true, true, false, "timeout=5, max=3", false},
         "HTTP/1.1 405 Method Not Allowed\r\nAccept-Ranges: bytes\r\nAllow: GET\r\n"
         "Content-Length: 19\r\nContent-Type: text/plain; charset=GBK\r\n"
         "Keep-Alive: timeout=5, max=3\r\n\r\n"},
        {"after a go-ahead", HttpAnswer{500, "service error\n", false, false, true, "", true},
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 500 Internal Server Error\r\nConnection: close\r\n"
         "Content-Length: 14\r\nContent-Type: text/plain; charset=GBK\r\n\r\nservice error\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(AnswerText(c.answer), c.text) << c.name;
    }
}

}  // namespace
}  // namespace verode::service
