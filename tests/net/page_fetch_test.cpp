/*
 * Fetches pages from servers on the loopback interface to pin down what counts as success, how
 * failures are told apart and what is kept between requests. FetchUrl gives the body with an error
 * kind and the HTTP status; GetOneUrlBodyData and the function from MakePageFetcher give only the
 * body, empty on failure. HttpSession is checked for reusing its connection, and
 * FetchHonouringRetryAfter for waiting once before a second try. The servers note what reached
 * them, so a test can also prove that no request was sent.
 */
#include "net/page_fetch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <mutex>
#include <optional>
#include <vector>

#include "loopback_server.h"

namespace verode::net {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using test::LoopbackServer;

// The limits are generous for a local server, yet a fetch that hangs still ends after five
// seconds.
FetchOptions QuickOptions() {
    FetchOptions options;
    options.connectTimeoutMs = 2000;
    options.totalTimeoutMs = 5000;
    return options;
}

// "中文" in UTF-8 and in GBK.
constexpr std::string_view kChineseUtf8 = "\xE4\xB8\xAD\xE6\x96\x87";
constexpr std::string_view kChineseGbk = "\xD6\xD0\xCE\xC4";

// The failing answers carry a body starting with [OK] on purpose: a fetch that passed on the body
// of a 404, 302 or 500 would look like a success and be caught.
void ServeSamples(const httplib::Request& request, httplib::Response& response) {
    const std::string& path = request.path;
    const auto body = [&](int status, std::string_view text) {
        response.status = status;
        response.set_content(std::string(text), "text/plain");
    };
    if (path == "/ok") {
        body(200, "[OK]1.3");
    } else if (path == "/created") {
        body(201, "made");
    } else if (path == "/empty") {
        body(200, "");
    } else if (path == "/not-found") {
        body(404, "[OK]CODE");
    } else if (path == "/moved") {
        response.set_header("Location", "/ok");
        body(302, "[OK]moved");
    } else if (path == "/broken") {
        body(500, "[OK]1.3");
    } else if (path == "/located") {
        response.set_header("Location", "/ok");
        body(200, "[OK]1.3");
    } else if (path == "/utf8") {
        body(200, "A&B " + std::string(kChineseUtf8));
    } else if (path == "/utf8-beyond-gbk") {
        body(200, "a\xF0\x9F\x98\x80z");  // an emoji, which GBK lacks: GB18030 keeps it
    } else if (path == "/gbk") {
        body(200, "ISBN " + std::string(kChineseGbk));
    } else if (path == "/binary") {
        // The length is given because the text starts with a NUL, at which a plain literal would
        // end and leave an empty body.
        body(200, std::string("\0\x1D\r\n\xFF", 5));
    } else {
        body(404, "");
    }
}

TEST(FetchUrl, TakesOnlyA2xxAnswerWithoutLocation) {
    LoopbackServer server(ServeSamples);
    struct Case {
        const char* path;
        bool fromUtf8;
        FetchError error;
        std::string_view body;
        long status;
    };
    // Without fromUtf8 the bytes arrive unchanged, NUL and CR LF included; with it they are
    // converted, and the GBK page fails as bad UTF-8 although its status is 200. A Location header
    // makes an answer a redirect even at status 200. The /empty case succeeds with the same empty
    // body that a failure gives, so only the error tells the two apart.
    const Case cases[] = {
        {"/ok", false, FetchError::None, "[OK]1.3", 200},
        {"/created", false, FetchError::None, "made", 201},
        {"/empty", false, FetchError::None, "", 200},
        {"/binary", false, FetchError::None, std::string_view("\0\x1D\r\n\xFF", 5), 200},
        {"/gbk", false, FetchError::None, "ISBN \xD6\xD0\xCE\xC4", 200},
        {"/utf8", true, FetchError::None, "A&B \xD6\xD0\xCE\xC4", 200},
        {"/utf8-beyond-gbk", true, FetchError::None, "a\x94\x39\xFC\x36z", 200},
        {"/ok", true, FetchError::None, "[OK]1.3", 200},
        {"/gbk", true, FetchError::BadUtf8, "", 200},
        {"/not-found", false, FetchError::HttpStatus, "", 404},
        {"/moved", false, FetchError::Redirect, "", 302},
        {"/broken", false, FetchError::HttpStatus, "", 500},
        {"/located", false, FetchError::Redirect, "", 200},
    };
    for (const Case& c : cases) {
        const std::string url = server.Origin() + c.path;
        const FetchResult result = FetchUrl(url, c.fromUtf8, QuickOptions());
        EXPECT_EQ(result.error, c.error) << c.path << " " << result.detail;
        EXPECT_EQ(result.body, c.body) << c.path;
        EXPECT_EQ(result.httpStatus, c.status) << c.path;
        // A result converts to true exactly when its error is None, whatever the body holds.
        EXPECT_EQ(static_cast<bool>(result), c.error == FetchError::None) << c.path;
        EXPECT_EQ(GetOneUrlBodyData(url, c.fromUtf8, QuickOptions()), c.body) << c.path;
    }
}

TEST(FetchUrl, FollowsNoRedirect) {
    LoopbackServer server(ServeSamples);
    EXPECT_EQ(GetOneUrlBodyData(server.Origin() + "/moved", false, QuickOptions()), "");
    EXPECT_EQ(server.Targets(), std::vector<std::string>{"/moved"});
}

TEST(FetchUrl, SendsTheAddressUnchanged) {
    LoopbackServer server(ServeSamples);
    // The address is already escaped and has an empty last parameter. Decoding it, escaping it
    // again or dropping pass= would each change the target.
    const std::string target = "/VeRode.asp?fun=login&code=a%26b%20c%D6%D0&pass=";
    FetchUrl(server.Origin() + target, false, QuickOptions());
    EXPECT_EQ(server.Targets(), std::vector<std::string>{target});
}

TEST(FetchUrl, KeepsNoCookieBetweenRequests) {
    // The handler writes to this list by reference, so it is declared before the server and
    // outlives it. The second request must come without the cookie set by the first answer.
    std::vector<std::string> cookies;
    LoopbackServer server([&](const httplib::Request& request, httplib::Response& response) {
        cookies.push_back(request.get_header_value("Cookie"));
        response.set_header("Set-Cookie", "ALEPH_SESSION_ID=42; Path=/");
        response.set_content("page", "text/html");
    });
    EXPECT_EQ(GetOneUrlBodyData(server.Origin() + "/F", true, QuickOptions()), "page");
    EXPECT_EQ(GetOneUrlBodyData(server.Origin() + "/F", true, QuickOptions()), "page");
    EXPECT_EQ(cookies, (std::vector<std::string>{"", ""}));
}

TEST(FetchUrl, RefusesEverySchemeButHttpAndHttps) {
    LoopbackServer server(ServeSamples);
    const std::string hostAndPort = server.Origin().substr(std::string_view("http://").size());
    // The addresses that name a host point at the running server, so one let through by mistake
    // would be seen there. A blank inside an address is refused. So is a NUL: the length 9 keeps
    // "/evil" behind it, while code that stops at the NUL would fetch "/ok" instead.
    const std::string urls[] = {
        "file:///etc/hostname",
        "FILE:///etc/hostname",
        "ftp://" + hostAndPort + "/ok",
        "gopher://" + hostAndPort + "/ok",
        hostAndPort + "/ok",  // libcurl would guess http for this
        "//" + hostAndPort + "/ok",
        "/F/SESSION-1?func=find-m",
        server.Origin() + "/ok?x=a b",
        server.Origin() + std::string("/ok\0/evil", 9),
        "",
    };
    for (const std::string& url : urls) {
        const FetchResult result = FetchUrl(url, false, QuickOptions());
        EXPECT_EQ(result.error, FetchError::UnsupportedUrl) << url;
        EXPECT_EQ(result.body, "") << url;
    }
    EXPECT_TRUE(server.Targets().empty());
}

TEST(FetchUrl, FailsWhenNothingListens) {
    std::string origin;
    {
        // The server lives only for this block; afterwards its origin names a port on which it no
        // longer listens.
        LoopbackServer gone([](const httplib::Request&, httplib::Response&) {});
        origin = gone.Origin();
    }
    const FetchResult result = FetchUrl(origin + "/ok", false, QuickOptions());
    EXPECT_EQ(result.error, FetchError::Connect) << result.detail;
    EXPECT_EQ(result.body, "");
}

TEST(FetchUrl, GivesUpOnAServerThatNeverAnswers) {
    test::SilentListener silent;
    FetchOptions options;
    options.connectTimeoutMs = 300;
    options.totalTimeoutMs = 300;
    const auto start = std::chrono::steady_clock::now();
    const FetchResult result = FetchUrl(silent.Origin() + "/F", true, options);
    const auto elapsed = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(result.error, FetchError::Timeout) << result.detail;
    EXPECT_EQ(result.body, "");
    // The lower bound shows that the fetch really waited and did not fail at once; it is a little
    // under the 300 ms limit to allow for timer tolerance. The upper bound leaves room for a busy
    // machine.
    EXPECT_GE(elapsed, std::chrono::milliseconds(250));
    EXPECT_LT(elapsed, std::chrono::milliseconds(2000));
}

TEST(FetchUrl, RefusesABodyAboveTheLimit) {
    LoopbackServer server([](const httplib::Request&, httplib::Response& response) {
        response.set_content(std::string(1000, 'x'), "text/plain");
    });
    FetchOptions options = QuickOptions();
    // The limit itself is allowed: 1000 bytes fail against 999 and pass against 1000.
    options.maxBodyBytes = 999;
    EXPECT_EQ(FetchUrl(server.Origin() + "/", false, options).error, FetchError::TooLarge);
    options.maxBodyBytes = 1000;
    EXPECT_EQ(FetchUrl(server.Origin() + "/", false, options).body, std::string(1000, 'x'));
}

TEST(MakePageFetcher, FetchesWithTheTimeOutsOfTheSettings) {
    LoopbackServer server(ServeSamples);
    test::SilentListener silent;
    Settings settings;
    // One fetcher with these short limits serves both servers: the first answers in time, the
    // silent one must run into the 300 ms.
    settings.httpConnectTimeoutMs = 300;
    settings.httpTotalTimeoutMs = 300;
    const PageFetcher fetch = MakePageFetcher(settings);

    EXPECT_EQ(fetch(server.Origin() + "/utf8", true), "A&B \xD6\xD0\xCE\xC4");
    EXPECT_EQ(fetch(server.Origin() + "/not-found", false), "");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(fetch(silent.Origin() + "/", false), "");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));
}

// Each request's connection, told apart by the port it came from.
class ConnectionCounter {
public:
    explicit ConnectionCounter(bool closeEachAnswer)
        : m_server(
              [this, closeEachAnswer](const httplib::Request& request,
                                      httplib::Response& response) {
                  {
                      // Requests are handled on the server's side while the test's own thread
                      // reads the ports, so both take the lock.
                      const std::lock_guard hold(m_lock);
                      m_ports.push_back(request.remote_port);
                  }
                  if (closeEachAnswer) {
                      response.set_header("Connection", "close");
                  }
                  response.set_content("[OK]" + request.path, "text/plain");
              },
              LoopbackServer::KeepAlive::Yes) {}

    std::string Origin() const { return m_server.Origin(); }
    std::size_t Connections() const {
        const std::lock_guard hold(m_lock);
        // std::unique removes only neighbouring duplicates, so the ports are sorted first, in a
        // copy that leaves the list as recorded. Ports 5, 7, 5 would count as two connections.
        std::vector<int> ports = m_ports;
        std::sort(ports.begin(), ports.end());
        return static_cast<std::size_t>(std::unique(ports.begin(), ports.end()) - ports.begin());
    }

private:
    mutable std::mutex m_lock;
    std::vector<int> m_ports;
    // The server is declared last: its handler uses the lock and the list, which therefore exist
    // before it starts and are destroyed after it.
    LoopbackServer m_server;
};

TEST(HttpSession, KeepsOneConnectionToAHostAndOpensAnotherWhenItIsClosed) {
    struct Case {
        const char* name;
        bool session;
        bool serverClosesEachAnswer;
        std::size_t connections;
    };
    constexpr int kRequests = 4;
    // Four requests over a kept connection come from one port. If the server closes after each
    // answer, the session has to open a new connection each time and must still succeed. FetchUrl
    // keeps no connection even though this server would allow it.
    const Case cases[] = {
        {"a session keeps its connection", true, false, 1},
        {"a host that closes after each answer gets a new one each time", true, true, kRequests},
        {"a single fetch keeps nothing", false, false, kRequests},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConnectionCounter server(c.serverClosesEachAnswer);
        HttpSession session(QuickOptions());
        for (int i = 0; i < kRequests; ++i) {
            const std::string path = "/" + std::to_string(i);
            const FetchResult result =
                c.session ? session.Fetch(server.Origin() + path, false)
                          : FetchUrl(server.Origin() + path, false, QuickOptions());
            ASSERT_TRUE(result) << result.detail;
            EXPECT_EQ(result.body, "[OK]" + path);
        }
        EXPECT_EQ(server.Connections(), c.connections);
    }
}

TEST(HttpSession, GoesOnAfterTheHostWentAwayAndCameBack) {
    HttpSession session(QuickOptions());
    std::string first;
    {
        LoopbackServer server(ServeSamples);
        first = server.Origin();
        ASSERT_TRUE(session.Fetch(first + "/ok", false));
    }
    // The connection kept from the first fetch is dead by now. The session must report a plain
    // connection failure and remain usable for the next server.
    EXPECT_EQ(session.Fetch(first + "/ok", false).error, FetchError::Connect);
    LoopbackServer again(ServeSamples);
    // The new server's origin is asked for again, since it need not have the old port.
    const FetchResult result = session.Fetch(again.Origin() + "/ok", false);
    ASSERT_TRUE(result) << result.detail;
    EXPECT_EQ(result.body, "[OK]1.3");
}

TEST(RetryAfterDelay, ReadsSecondsOrAnHttpDate) {
    // Sun, 06 Nov 1994 08:49:37 GMT
    constexpr std::time_t kDate = 784111777;
    struct Case {
        const char* value;
        std::time_t now;
        std::optional<seconds> delay;
    };
    // The time is passed in, so dates can be tested without a clock: 30 seconds before kDate gives
    // 30, and a date already past gives 0, not a negative wait. A number too large to hold is cut
    // to 999,999,999. A sign, a fraction, a word or an empty value gives no delay, which is not
    // the same as a delay of 0.
    const Case cases[] = {
        {"1", 0, seconds(1)},
        {"0", 0, seconds(0)},
        {"120", 0, seconds(120)},
        {"99999999999999999999", 0, seconds(999'999'999)},
        {"Sun, 06 Nov 1994 08:49:37 GMT", kDate - 30, seconds(30)},
        {"Sun, 06 Nov 1994 08:49:37 GMT", kDate + 30, seconds(0)},
        {"", 0, std::nullopt},
        {"-5", 0, std::nullopt},
        {"1.5", 0, std::nullopt},
        {"soon", 0, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RetryAfterDelay(c.value, c.now), c.delay) << "'" << c.value << "'";
    }
}

// An OPAC that is busy for its first `busyAnswers` requests: `status`, with
// Retry-After when `retryAfter` is not empty; then the page.
class BusyServer {
public:
    // The handler runs long after the constructor has returned, so it captures the three
    // parameters by copy and only the counter through this.
    BusyServer(int busyAnswers, int status, std::string retryAfter)
        : m_server([=, this](const httplib::Request&, httplib::Response& response) {
              // The count before the increment is compared, so with busyAnswers at 1 the first
              // request sees 0 and is refused and the second sees 1 and gets the page.
              if (m_answered++ < busyAnswers) {
                  response.status = status;
                  if (!retryAfter.empty()) {
                      response.set_header("Retry-After", retryAfter);
                  }
                  response.set_content("busy", "text/plain");
                  return;
              }
              response.set_content("page", "text/plain");
          }) {}

    std::string Url() const { return m_server.Origin() + "/F"; }
    std::size_t Requests() const { return m_server.Targets().size(); }

private:
    std::atomic<int> m_answered{0};
    LoopbackServer m_server;
};

TEST(FetchHonouringRetryAfter, WaitsAsToldAtMostTheLimitThenAsksOnceMore) {
    struct Case {
        const char* name;
        int busyAnswers;
        int status;
        std::string retryAfter;
        milliseconds maxWait;
        std::vector<milliseconds> waits;
        std::size_t requests;
        bool fetched;
    };
    // The waits are the delays asked for, in order. An hour is cut to the limit of 50 ms and the
    // request still repeated. With two busy answers the second one is final: 2 requests, one wait,
    // no page. Status 500 is not repeated even with the header, and 429 or 503 needs a readable
    // one.
    const Case cases[] = {
        {"429 with Retry-After", 1, 429, "1", seconds(20), {seconds(1)}, 2, true},
        {"503 with Retry-After", 1, 503, "2", seconds(20), {seconds(2)}, 2, true},
        {"a wait longer than the limit is cut",
         1,
         429,
         "3600",
         milliseconds(50),
         {milliseconds(50)},
         2,
         true},
        {"one retry only", 2, 429, "1", seconds(20), {seconds(1)}, 2, false},
        {"429 without Retry-After is a failure", 1, 429, "", seconds(20), {}, 1, false},
        {"another status is not retried", 1, 500, "1", seconds(20), {}, 1, false},
        {"an unreadable Retry-After is none", 1, 503, "later", seconds(20), {}, 1, false},
    };
    for (const Case& c : cases) {
        BusyServer server(c.busyAnswers, c.status, c.retryAfter);
        std::vector<milliseconds> waits;
        // The wait is handed in as a function that only records it, so the test takes no real
        // time.
        const FetchResult result =
            FetchHonouringRetryAfter(server.Url(), false, QuickOptions(), c.maxWait,
                                     [&waits](milliseconds wait) { waits.push_back(wait); });
        EXPECT_EQ(waits, c.waits) << c.name;
        EXPECT_EQ(server.Requests(), c.requests) << c.name;
        EXPECT_EQ(static_cast<bool>(result), c.fetched) << c.name;
        if (c.fetched) {
            EXPECT_EQ(result.body, "page") << c.name;
        }
    }
}

TEST(MakePageFetcher, WaitsForRetryAfterBeforeItsRetry) {
    BusyServer server(1, 429, "1");
    Settings settings;
    settings.failurePauseMs = 20'000;
    settings.httpConnectTimeoutMs = 2000;
    settings.httpTotalTimeoutMs = 5000;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(MakePageFetcher(settings)(server.Url(), false), "page");
    // This time the wait is real: one second as told by the server, checked with 10 ms of
    // tolerance for the clocks.
    EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(990));
    EXPECT_EQ(server.Requests(), 2u);
}

}  // namespace
}  // namespace verode::net
