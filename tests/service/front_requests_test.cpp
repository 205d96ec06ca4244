// What the HTTP front does with a request before and around the handler: the
// method, Range, the client address behind a proxy, the queue time-out,
// keep-alive, HTTPS and the log.

#include <httplib.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <future>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "admin/record_import.h"
#include "net/page_fetch.h"
#include "service_fixture.h"
#include "service_process.h"
#include "store/pg_connection.h"
#include "test_certificate.h"

namespace verode::service::test {
namespace {

using verode::test::WriteSelfSignedCertificate;

using std::chrono::milliseconds;

constexpr std::string_view kDemoIsbn =
    "/VeRode.asp?fun=isbn&code=demo&pass=demo1234&db=1&isbn=9787536692930";
constexpr std::string_view kDemoLogin = "/VeRode.asp?fun=login&code=demo&pass=demo1234";
constexpr std::string_view kHeld = "9787536692930";

std::string Request(std::string_view method, std::string_view target,
                    std::string_view extraHeaders = "") {
    return std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: x\r\n" +
           std::string(extraHeaders) + "Connection: close\r\n\r\n";
}

class DemoProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_service = std::make_unique<ServiceProcess>(m_folder.Path(), std::vector<std::string>{});
    }
    // What login reports as left of the demo account's allowance.
    std::string Allowance() const {
        const std::string body = RawGet(m_service->Port(), kDemoLogin).body;
        return body.substr(0, body.find('|'));
    }

    TempFolder m_folder;
    std::unique_ptr<ServiceProcess> m_service;
};

TEST_F(DemoProcessTest, HeadIsRefusedWithoutSpending) {
    ASSERT_EQ(Allowance(), "[OK]100");
    const RawAnswer head = RawSend(m_service->Port(), Request("HEAD", kDemoIsbn));
    EXPECT_EQ(head.status, 405);
    EXPECT_NE(head.head.find("Allow: GET"), std::string::npos) << head.head;
    EXPECT_EQ(head.body, "");
    EXPECT_EQ(Allowance(), "[OK]100");

    const RawAnswer post = RawSend(m_service->Port(), Request("POST", kDemoIsbn));
    EXPECT_EQ(post.status, 405);
    EXPECT_EQ(Allowance(), "[OK]100");

    // A path that differs from ours only where ours has its dot is another
    // path, for a HEAD as for a GET.
    std::string lookalike(kDemoIsbn);
    lookalike[lookalike.find('.')] = '_';
    for (const char* method : {"GET", "HEAD"}) {
        EXPECT_EQ(RawSend(m_service->Port(), Request(method, lookalike)).status, 404) << method;
    }
    EXPECT_EQ(Allowance(), "[OK]100");
}

TEST_F(DemoProcessTest, RangeIsIgnoredAndTheWholeAnswerComesOnce) {
    std::string ranges = "Range: bytes=0-99999";
    for (int i = 0; i < 300; ++i) {
        ranges += ",0-99999";
    }
    const RawAnswer ranged = RawSend(m_service->Port(), Request("GET", kDemoIsbn, ranges + "\r\n"));
    const RawAnswer plain = RawGet(m_service->Port(), kDemoIsbn);
    ASSERT_EQ(plain.status, 200);
    ASSERT_GT(plain.body.size(), 100u);
    EXPECT_EQ(ranged.status, 200);
    EXPECT_EQ(ranged.body.size(), plain.body.size());
    EXPECT_TRUE(ranged.body == plain.body);
    EXPECT_EQ(Allowance(), "[OK]98") << "one unit per answer";
}

TEST_F(DemoProcessTest, EveryAnswerIsLoggedWithItsStatusButNoQuery) {
    const int port = m_service->Port();
    struct Case {
        const char* name;
        std::string request;
        int status;
    };
    const Case cases[] = {
        {"answered", Request("GET", "/VeRode.asp?fun=ver&pass=SECRET-A"), 200},
        {"refused by the handler", Request("GET", "/VeRode.asp?fun=login&pass=SECRET-B"), 400},
        {"another path", Request("GET", "/elsewhere?pass=SECRET-C"), 404},
        {"request line over 8 KB",
         Request("GET", "/VeRode.asp?pass=SECRET-D&x=" + std::string(9000, 'x')), 414},
        {"no request line", "SECRET-E\r\n\r\n", 400},
        {"another method", Request("HEAD", "/VeRode.asp?fun=ver&pass=SECRET-F"), 405},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RawSend(port, c.request).status, c.status) << c.name;
    }
    ASSERT_TRUE(m_service->Terminate(milliseconds(3000)).has_value());
    const std::string log = m_service->Log();
    for (const Case& c : cases) {
        EXPECT_NE(log.find(" 127.0.0.1 " + std::to_string(c.status) + " "), std::string::npos)
            << c.name << "\n"
            << log;
    }
    EXPECT_EQ(log.find("SECRET"), std::string::npos) << log;
}

// The answers in what one connection received, in order; interim answers
// (100 Continue) left out.
std::vector<std::string> SplitAnswers(const std::string& received) {
    std::vector<std::string> answers;
    for (size_t at = received.find("HTTP/1.1 "); at != std::string::npos;) {
        const size_t next = received.find("HTTP/1.1 ", at + 1);
        if (received.compare(at, 12, "HTTP/1.1 100") != 0) {
            answers.push_back(received.substr(at, next - at));
        }
        at = next;
    }
    return answers;
}

std::string IsbnTarget() {
    return "/VeRode.asp?fun=isbn&code=&pass=&db=1&isbn=" + std::string(kHeld);
}

// The anonymous allowance of one answer a day, so that who the client is
// shows in whether the second answer is ZERO.
// Everything the service sends on `s` until it ends the connection; closes `s`.
std::string ReadUntilClosed(int s) {
    std::string received;
    char buffer[4096];
    for (ssize_t n; (n = ::recv(s, buffer, sizeof buffer, 0)) > 0;) {
        received.append(buffer, static_cast<size_t>(n));
    }
    ::close(s);
    return received;
}

class FrontTest : public ::testing::Test {
protected:
    void SetUp() override { m_db.AddBook(1, kHeld, "Santi"); }
    void Start(ServerOptions options, Clock clock = {}) {
        m_service = std::make_unique<RunningService>(m_db.Path(),
                                                     clock ? std::move(clock) : m_clock.AsClock(),
                                                     HandlerOptions{"1.3", 1}, std::move(options));
    }
    std::string StartHttps();
    // Whether the request got records, from `from` with `forwardedFor`.
    std::string Ask(const char* from, std::string_view forwardedFor = "") const {
        const std::string header =
            forwardedFor.empty() ? "" : "X-Forwarded-For: " + std::string(forwardedFor) + "\r\n";
        const RawAnswer answer =
            RawSend(m_service->Port(), Request("GET", IsbnTarget(), header), from);
        if (answer.status != 200) {
            return "status " + std::to_string(answer.status);
        }
        return answer.body.rfind("[OK]ZERO", 0) == 0 ? "ZERO" : "records";
    }

    // A record of some 90 KB, held by database 1: more than the socket of a
    // slow reader takes.
    std::string ImportLargeRecord() {
        std::string lines = "010  |a978-7-5366-9294-7\r\n2001 |aLarge\r\n";
        for (int i = 0; i < 9; ++i) {
            lines += "300  |a" + std::string(9900, static_cast<char>('a' + i)) + "\r\n";
        }
        const std::string record = test::BuildRecordFromLines(lines);
        EXPECT_EQ(ImportRecords(*m_db.Open(), 1, record, "2027-01-01T00:00:00+00:00").imported, 1u);
        return record;
    }
    // A reader with a small window that asks for the large record and reads
    // only later; -1 when it could not.
    int AskFromSlowReader() const {
        const int reader = ConnectSlowReader(m_service->Port());
        const std::string request =
            "GET /VeRode.asp?fun=isbn&code=&pass=&db=1&isbn=9787536692947 HTTP/1.1\r\n"
            "Host: x\r\nConnection: close\r\n\r\n";
        if (reader < 0 || ::send(reader, request.data(), request.size(), MSG_NOSIGNAL) !=
                              static_cast<ssize_t>(request.size())) {
            return -1;
        }
        return reader;
    }

    TestClock m_clock;
    TestDatabase m_db;
    std::unique_ptr<RunningService> m_service;
};

TEST_F(FrontTest, ForwardedForCountsOnlyFromTrustedProxies) {
    ServerOptions options = RunningService::Small();
    options.trustedProxies = {"127.0.0.2"};
    Start(options);
    struct Step {
        const char* name;
        const char* from;
        const char* forwardedFor;
        const char* expected;
    };
    const Step steps[] = {
        {"untrusted peer", "127.0.0.3", "198.51.100.1", "records"},
        {"its header names someone else: still the peer's quota", "127.0.0.3", "198.51.100.2",
         "ZERO"},
        {"through the proxy, one client", "127.0.0.2", "198.51.100.1", "records"},
        {"the same client again", "127.0.0.2", "198.51.100.1", "ZERO"},
        {"another client behind the proxy", "127.0.0.2", "198.51.100.2", "records"},
        {"a client-made prefix does not make a new client", "127.0.0.2",
         "203.0.113.9, 198.51.100.2", "ZERO"},
    };
    for (const Step& step : steps) {
        EXPECT_EQ(Ask(step.from, step.forwardedFor), step.expected) << step.name;
    }
    const std::string finish = "/VeRode.asp?fun=finish&code=wudcjt41_zwkz&n1=1&n2=1&n3=1";
    ASSERT_EQ(RawSend(m_service->Port(),
                      Request("GET", finish, "X-Forwarded-For: 198.51.100.7\r\n"), "127.0.0.2")
                  .status,
              200);
    const auto reports = m_db.Open()->ListReports(1);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].address, "198.51.100.7");
}

TEST_F(FrontTest, ARequestThatWaitedPastTheQueueTimeOutIsNeitherAnsweredNorCharged) {
    ServerOptions options = RunningService::Small();
    options.threads = 1;
    options.queueTimeout = milliseconds(300);
    // The handler of the first request takes longer than the queue time-out.
    auto slowOnce = std::make_shared<std::atomic<bool>>(true);
    Clock clock = [slowOnce, base = m_clock.AsClock()] {
        if (slowOnce->exchange(false)) {
            std::this_thread::sleep_for(milliseconds(800));
        }
        return base();
    };
    Start(options, clock);
    std::string first;
    std::thread slow([&] { first = Ask("127.0.0.2"); });
    std::this_thread::sleep_for(milliseconds(200));
    EXPECT_EQ(Ask("127.0.0.3"), "status 0") << "dropped without an answer";
    slow.join();
    EXPECT_EQ(first, "records");
    EXPECT_EQ(m_db.Open()->AnonymousUsed("127.0.0.3", "2027-06-15"), 0);
    EXPECT_EQ(Ask("127.0.0.3"), "records") << "its one answer of the day is still there";
}

TEST_F(FrontTest, KeepsAConnectionForSeveralRequestsAndAnswersPipelinedOnesInOrder) {
    Start(RunningService::Small());
    const int s = ConnectFrom(m_service->Port());
    ASSERT_GE(s, 0);
    const auto exchange = [s](const std::string& requests, size_t answers) {
        EXPECT_EQ(::send(s, requests.data(), requests.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(requests.size()));
        std::string received;
        char buffer[4096];
        size_t complete = 0;
        while (complete < answers) {
            const ssize_t n = ::recv(s, buffer, sizeof buffer, 0);
            if (n <= 0) {
                break;
            }
            received.append(buffer, static_cast<size_t>(n));
            complete = 0;
            for (size_t at = received.find("[OK]"); at != std::string::npos;
                 at = received.find("[OK]", at + 1)) {
                ++complete;
            }
        }
        return received;
    };
    const std::string ver = "GET /VeRode.asp?fun=ver HTTP/1.1\r\nHost: x\r\n\r\n";
    const std::string isbn = "GET " + IsbnTarget() + " HTTP/1.1\r\nHost: x\r\n\r\n";
    EXPECT_NE(exchange(ver, 1).find("[OK]1.3"), std::string::npos);
    EXPECT_NE(exchange(ver, 1).find("[OK]1.3"), std::string::npos) << "same connection";
    const std::string both = exchange(isbn + ver, 2);
    const size_t records = both.find("[OK]00");
    const size_t version = both.find("[OK]1.3");
    EXPECT_NE(records, std::string::npos) << both;
    EXPECT_NE(version, std::string::npos) << both;
    EXPECT_LT(records, version) << "answers in the order asked";
    ::close(s);
}

// A request's body is never read, so what follows its head on the
// connection must not be taken for a further request: it could come in
// through a proxy that keeps its connections to the service, under an
// X-Forwarded-For of its own making.
TEST_F(FrontTest, ABodyIsNeverTakenForAFurtherRequest) {
    ServerOptions options = RunningService::Small();
    options.trustedProxies = {"127.0.0.2"};
    options.headTimeout = milliseconds(2000);  // a connection kept open ends soon
    Start(options);
    const std::string smuggled =
        "GET " + IsbnTarget() + " HTTP/1.1\r\nHost: x\r\nX-Forwarded-For: 198.51.100.9\r\n\r\n";
    const std::string length = "Content-Length: " + std::to_string(smuggled.size()) + "\r\n";
    struct Case {
        const char* name;
        std::string head;
        int status;
    };
    const Case cases[] = {
        {"GET of ours", "GET /VeRode.asp?fun=ver HTTP/1.1\r\n" + length, 200},
        {"POST of ours", "POST /VeRode.asp?fun=ver HTTP/1.1\r\n" + length, 405},
        {"another path", "GET /elsewhere HTTP/1.1\r\n" + length, 404},
        {"waiting for a go-ahead",
         "GET /VeRode.asp?fun=ver HTTP/1.1\r\nExpect: 100-continue\r\n" + length, 200},
    };
    for (const Case& c : cases) {
        const RawAnswer answer = RawSend(
            m_service->Port(),
            c.head + "Host: x\r\nX-Forwarded-For: 198.51.100.1\r\n\r\n" + smuggled, "127.0.0.2");
        const std::string all = answer.head + "\r\n" + answer.body;
        const std::vector<std::string> answers = SplitAnswers(all);
        ASSERT_EQ(answers.size(), 1u) << c.name << "\n" << all;
        EXPECT_EQ(answers[0].rfind("HTTP/1.1 " + std::to_string(c.status), 0), 0u) << c.name << "\n"
                                                                                   << all;
        EXPECT_NE(answers[0].find("Connection: close\r\n"), std::string::npos) << c.name << "\n"
                                                                               << all;
    }
    EXPECT_EQ(m_db.Open()->AnonymousUsed("198.51.100.9", "2027-06-15"), 0);
}

// A request to another path is answered in full and leaves the connection
// to the client's next request.
TEST_F(FrontTest, AnotherPathIsAnsweredAndTheConnectionKept) {
    Start(RunningService::Small());
    const RawAnswer answer =
        RawSend(m_service->Port(), "GET /elsewhere HTTP/1.1\r\nHost: x\r\n\r\n" +
                                       Request("GET", "/VeRode.asp?fun=ver"));
    EXPECT_EQ(answer.status, 404);
    EXPECT_EQ(answer.head.find("Connection: close"), std::string::npos) << answer.head;
    EXPECT_NE(answer.body.find("[OK]1.3"), std::string::npos) << answer.head << answer.body;
}

// The answers announce how many requests a connection may carry, and the
// last of them says that the connection ends with it.
TEST_F(FrontTest, AConnectionCarriesTheRequestsItsAnswersAnnounceAndThenCloses) {
    ServerOptions options = RunningService::Small();
    options.maxRequestsPerConnection = 3;
    Start(options);
    const int s = ConnectFrom(m_service->Port());
    ASSERT_GE(s, 0);
    const std::string ver = "GET /VeRode.asp?fun=ver HTTP/1.1\r\nHost: x\r\n\r\n";
    // Three requests at once, and one more the server must not answer.
    const std::string requests = ver + ver + ver + ver;
    ASSERT_EQ(::send(s, requests.data(), requests.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(requests.size()));
    const std::string received = ReadUntilClosed(s);
    const std::vector<std::string> answers = SplitAnswers(received);
    ASSERT_EQ(answers.size(), 3u) << received;
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_NE(answers[i].find("Keep-Alive: timeout=10, max=3\r\n"), std::string::npos)
            << answers[i];
    }
    EXPECT_NE(answers[2].find("Connection: close\r\n"), std::string::npos) << answers[2];
    EXPECT_NE(answers[2].find("[OK]1.3"), std::string::npos) << answers[2];
}

// Whether a connection carries on after an answer: what its client said, in
// the words clients have always used, and whether the request was read to
// its end. A second request follows the first on the same connection.
TEST_F(FrontTest, AConnectionEndsWhereItsClientOrAnUnreadRequestSays) {
    Start(RunningService::Small());
    const std::string ver = "GET /VeRode.asp?fun=ver ";
    const std::string next = Request("GET", "/VeRode.asp?fun=ver");
    struct Case {
        const char* name;
        std::string first;
        size_t answers;
        const char* announced;
    };
    const Case cases[] = {
        {"HTTP/1.1", ver + "HTTP/1.1\r\nHost: x\r\n\r\n", 2, "Keep-Alive: "},
        {"HTTP/1.0 that asks to keep it", ver + "HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n", 2,
         "Keep-Alive: "},
        {"HTTP/1.0 that says nothing", ver + "HTTP/1.0\r\n\r\n", 1, "Keep-Alive: "},
        {"HTTP/1.0 in other letters", ver + "HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", 1,
         "Keep-Alive: "},
        {"close among other options", ver + "HTTP/1.1\r\nConnection: keep-alive, Close\r\n\r\n", 1,
         "Connection: close\r\n"},
        {"close in a second header",
         ver + "HTTP/1.1\r\nConnection: keep-alive\r\nConnection: close\r\n\r\n", 1,
         "Connection: close\r\n"},
        {"close escaped", ver + "HTTP/1.1\r\nConnection: %63lose\r\n\r\n", 1,
         "Connection: close\r\n"},
        {"an unreadable request line", "FOO /VeRode.asp?fun=ver HTTP/1.1\r\n\r\n", 1,
         "HTTP/1.1 400 Bad Request\r\n"},
        {"a range no client may send", ver + "HTTP/1.1\r\nRange: bytes=5-1\r\n\r\n", 1,
         "HTTP/1.1 416 Range Not Satisfiable\r\n"},
    };
    for (const Case& c : cases) {
        const int s = ConnectFrom(m_service->Port());
        ASSERT_GE(s, 0) << c.name;
        const std::string requests = c.first + next;
        ASSERT_EQ(::send(s, requests.data(), requests.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(requests.size()))
            << c.name;
        const std::string received = ReadUntilClosed(s);
        const std::vector<std::string> answers = SplitAnswers(received);
        ASSERT_EQ(answers.size(), c.answers) << c.name << "\n" << received;
        EXPECT_NE(answers[0].find(c.announced), std::string::npos) << c.name << "\n" << received;
    }
}

TEST_F(FrontTest, AKeptConnectionHasTheHeadTimeOutFromEachAnswer) {
    constexpr milliseconds kHeadTimeout{400};
    ServerOptions options = RunningService::Small();
    options.headTimeout = kHeadTimeout;
    Start(options);
    const std::string ver = "GET /VeRode.asp?fun=ver HTTP/1.1\r\nHost: x\r\n\r\n";
    // One answer on `s`; false when the connection ended first.
    const auto ask = [&ver](int s) {
        EXPECT_EQ(::send(s, ver.data(), ver.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(ver.size()));
        std::string received;
        char buffer[4096];
        while (received.find("[OK]1.3") == std::string::npos) {
            const ssize_t n = ::recv(s, buffer, sizeof buffer, 0);
            if (n <= 0) {
                return false;
            }
            received.append(buffer, static_cast<size_t>(n));
        }
        return true;
    };
    const int idle = ConnectFrom(m_service->Port());
    ASSERT_GE(idle, 0);
    const timeval patience{5, 0};
    ::setsockopt(idle, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    // Half a time-out between the connection and its request tells a count
    // from the answer apart from one since the connection was taken. The
    // service starts counting at some moment between our request and our
    // reading of its answer, and a loaded machine may put time between
    // those two, so each bound is taken from the side that holds for sure.
    std::this_thread::sleep_for(kHeadTimeout / 2);
    const auto asked = std::chrono::steady_clock::now();
    ASSERT_TRUE(ask(idle));
    const auto answered = std::chrono::steady_clock::now();
    char byte = 0;
    EXPECT_EQ(::recv(idle, &byte, 1, 0), 0) << "an idle one is closed by the service";
    const auto closed = std::chrono::steady_clock::now();
    EXPECT_GE(std::chrono::duration_cast<milliseconds>(closed - asked), kHeadTimeout);
    EXPECT_LT(std::chrono::duration_cast<milliseconds>(closed - answered),
              kHeadTimeout + milliseconds(1000));
    // A connection that asks again within the time-out, again and again, is
    // kept well past it.
    const int busy = ConnectFrom(m_service->Port());
    ASSERT_GE(busy, 0);
    for (int i = 0; i < 8; ++i) {
        EXPECT_TRUE(ask(busy)) << "request " << i;
        std::this_thread::sleep_for(kHeadTimeout / 4);
    }
    EXPECT_TRUE(ask(busy)) << "still kept";
    ::close(busy);
    ::close(idle);
}

TEST_F(FrontTest, AnswersAClientThatClosedItsSendingSideAfterTheRequest) {
    Start(RunningService::Small());
    const int s = ConnectFrom(m_service->Port());
    ASSERT_GE(s, 0);
    const std::string request = "GET /VeRode.asp?fun=ver HTTP/1.1\r\nHost: x\r\n\r\n";
    ASSERT_EQ(::send(s, request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
    ::shutdown(s, SHUT_WR);
    const std::string received = ReadUntilClosed(s);
    EXPECT_NE(received.find("[OK]1.3"), std::string::npos) << received;
}

// Starts the service on HTTPS with a new self-signed certificate; the
// certificate's file, or empty when it could not be made.
std::string FrontTest::StartHttps() {
    const std::string certificate = (m_db.Folder() / "service.crt").string();
    const std::string key = (m_db.Folder() / "service.key").string();
    if (!WriteSelfSignedCertificate(certificate, key)) {
        return {};
    }
    ServerOptions options = RunningService::Small();
    options.tlsCertificate = certificate;
    options.tlsKey = key;
    Start(options);
    return certificate;
}

// Every refusal says why in its body, also those of the request parser, and
// a header line the parser cannot take is refused as too large, as the README
// promises for heads, not as unreadable.
TEST_F(FrontTest, EveryRefusalSaysWhy) {
    Start(RunningService::Small());
    // A header line of `length` bytes with its CR LF.
    const auto headerLine = [](size_t length) {
        return "X-Long: " + std::string(length - 10, 'x') + "\r\n";
    };
    const std::string ver = "/VeRode.asp?fun=ver";
    const struct {
        const char* what;
        std::string request;
        int status;
    } cases[] = {
        {"a header line of 8 KB", Request("GET", ver, headerLine(8192)), 200},
        {"a header line a byte longer", Request("GET", ver, headerLine(8193)), 431},
        {"a method in small letters", Request("get", ver), 400},
        {"another version of HTTP", "GET " + ver + " HTTP/2.0\r\nHost: a\r\n\r\n", 400},
        {"no request line", "nonsense\r\n\r\n", 400},
    };
    for (const auto& c : cases) {
        const RawAnswer answer = RawSend(m_service->Port(), c.request);
        EXPECT_EQ(answer.status, c.status) << c.what;
        EXPECT_FALSE(answer.body.empty()) << c.what << "\n" << answer.head;
    }
}

// The answer is the bytes the tool reads, whatever a client would accept; a
// target in absolute form is the service's; a client that asks for the end
// of the connection, in any case and among other options, gets it with the
// answer.
TEST_F(FrontTest, ReadsRequestsAsHttpHasThemAndAnswersRaw) {
    ServerOptions options = RunningService::Small();
    options.headTimeout = std::chrono::seconds(5);
    Start(options);
    for (const char* encoding : {"gzip", "br", "gzip, deflate, br"}) {
        const RawAnswer answer = RawSend(
            m_service->Port(),
            Request("GET", IsbnTarget(), "Accept-Encoding: " + std::string(encoding) + "\r\n"));
        EXPECT_EQ(answer.body.rfind("[OK]", 0), 0u) << encoding << "\n" << answer.head;
        EXPECT_EQ(answer.head.find("Content-Encoding"), std::string::npos) << answer.head;
    }
    // A refusal of httplib's own, with its reason, is no more compressed.
    const RawAnswer refused = RawSend(
        m_service->Port(),
        Request("GET", "/VeRode.asp?fun=ver", "Range: bytes=zz\r\nAccept-Encoding: gzip\r\n"));
    EXPECT_EQ(refused.status, 416);
    EXPECT_EQ(refused.body, "Range Not Satisfiable\n") << refused.head;
    // As a client writes its request to a proxy: the target is the service's.
    for (const char* target : {"http://127.0.0.1/VeRode.asp?fun=ver",
                               "HTTPS://catalogue.example:8931/VeRode.asp?fun=ver"}) {
        const RawAnswer answer = RawSend(m_service->Port(), Request("GET", target));
        EXPECT_EQ(answer.status, 200) << target;
        EXPECT_EQ(answer.body, "[OK]1.3") << target;
    }
    for (const char* connection : {"Close", "CLOSE", "keep-alive, close", "close"}) {
        const auto started = std::chrono::steady_clock::now();
        const RawAnswer answer = RawSend(
            m_service->Port(), "GET /VeRode.asp?fun=ver HTTP/1.1\r\nHost: a\r\nConnection: " +
                                   std::string(connection) + "\r\n\r\n");
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2))
            << connection << ": the connection was kept";
        EXPECT_EQ(answer.status, 200) << connection;
        EXPECT_NE(answer.head.find("Connection: close"), std::string::npos) << answer.head;
    }
}

TEST_F(FrontTest, ServesHttpsWithTheGivenCertificate) {
    const std::string certificate = StartHttps();
    ASSERT_FALSE(certificate.empty());
    const int port = m_service->Port();

    // A client that trusts the certificate, several requests on one connection.
    httplib::SSLClient client("127.0.0.1", port);
    client.set_ca_cert_path(certificate.c_str());
    client.enable_server_certificate_verification(true);
    client.set_keep_alive(true);
    for (int i = 0; i < 2; ++i) {
        const auto answer = client.Get("/VeRode.asp?fun=ver");
        ASSERT_TRUE(answer) << httplib::to_string(answer.error());
        EXPECT_EQ(answer->status, 200);
        EXPECT_EQ(answer->body, "[OK]1.3");
    }
    const auto records = client.Get(IsbnTarget().c_str());
    ASSERT_TRUE(records);
    EXPECT_EQ(records->body.rfind("[OK]00", 0), 0u);

    // The tool's own fetch speaks TLS to it, and trusts only the system's
    // certificate authorities.
    net::FetchOptions fetch;
    fetch.connectTimeoutMs = 2000;
    fetch.totalTimeoutMs = 5000;
    const net::FetchResult result = net::FetchUrl(
        "https://127.0.0.1:" + std::to_string(port) + "/VeRode.asp?fun=ver", false, fetch);
    EXPECT_EQ(result.error, net::FetchError::Tls) << result.detail;

    EXPECT_EQ(RawGet(port, "/VeRode.asp?fun=ver").status, 0) << "no plain HTTP on it";
    EXPECT_EQ(client.Get("/VeRode.asp?fun=ver")->body, "[OK]1.3") << "still serving";
}

TEST_F(FrontTest, AnswersAClientReadsLateAllArriveInOrder) {
    Start(RunningService::Small());
    // Pipelined, and not read for a while: the answers fill the socket, and
    // the rest waits with the service until the client reads.
    std::string requests;
    std::string expected;
    for (int i = 0; i < 900; ++i) {
        const bool ours = i % 3 != 2;
        requests += ours ? "GET /VeRode.asp?fun=ver HTTP/1.1\r\nHost: x\r\n\r\n"
                         : "GET /other HTTP/1.1\r\nHost: x\r\n\r\n";
        expected += ours ? '2' : '4';
    }
    const int s = ConnectSlowReader(m_service->Port());
    ASSERT_GE(s, 0);
    ASSERT_EQ(::send(s, requests.data(), requests.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(requests.size()));
    std::this_thread::sleep_for(milliseconds(500));
    ::shutdown(s, SHUT_WR);
    const std::string received = ReadUntilClosed(s);
    std::string statuses;
    for (size_t at = received.find("HTTP/1.1 "); at != std::string::npos;
         at = received.find("HTTP/1.1 ", at + 1)) {
        statuses += received[at + 9];
    }
    EXPECT_EQ(statuses, expected);
}

TEST_F(FrontTest, AnAnswerUnderWayIsNotClosedToMakeRoomForAnotherConnection) {
    const std::string record = ImportLargeRecord();
    ServerOptions options = RunningService::Small();
    options.maxWaiting = 8;
    Start(options);
    const auto waitForHead = [this] {
        const int s = ConnectFrom(m_service->Port());
        const std::string start = "GET /VeRode.asp?fun=ver HTTP/1.1\r\nX-Wait: ";
        (void)::send(s, start.data(), start.size(), MSG_NOSIGNAL);
        return s;
    };
    std::vector<int> waiting;
    for (int i = 0; i < 7; ++i) {
        waiting.push_back(waitForHead());
    }
    std::this_thread::sleep_for(milliseconds(100));
    const int reader = AskFromSlowReader();
    ASSERT_GE(reader, 0);
    std::this_thread::sleep_for(milliseconds(300));
    // Three more connections, each of which closes one that waits.
    for (int i = 0; i < 3; ++i) {
        waiting.push_back(waitForHead());
    }
    std::this_thread::sleep_for(milliseconds(200));
    const std::string received = ReadUntilClosed(reader);
    for (const int s : waiting) {
        ::close(s);
    }
    EXPECT_NE(received.find("[OK]" + record + "\r"), std::string::npos)
        << received.size() << " bytes received";
}

// An answer the client does not take in time ends its own connection, and
// no other: not those waiting for their request meanwhile.
TEST_F(FrontTest, AnAnswerNotTakenInTimeEndsOnlyItsOwnConnection) {
    const std::string record = ImportLargeRecord();
    constexpr milliseconds kWriteTimeout{200};
    ServerOptions options = RunningService::Small();
    options.writeTimeout = kWriteTimeout;
    Start(options);
    // Connected before the answer, its request still to come.
    const int waiting = ConnectFrom(m_service->Port());
    ASSERT_GE(waiting, 0);
    std::this_thread::sleep_for(milliseconds(100));
    const int reader = AskFromSlowReader();
    ASSERT_GE(reader, 0);
    std::this_thread::sleep_for(kWriteTimeout * 15);
    EXPECT_EQ(ReadUntilClosed(reader).find("[OK]" + record), std::string::npos)
        << "the answer was cut off";
    const std::string ver = Request("GET", "/VeRode.asp?fun=ver");
    ASSERT_EQ(::send(waiting, ver.data(), ver.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(ver.size()));
    EXPECT_NE(ReadUntilClosed(waiting).find("[OK]1.3"), std::string::npos);
}

// A TLS client on a raw socket, so that a test can end its side as clients
// do: with close_notify, or with the end of the TCP stream alone.
class RawTlsClient {
public:
    explicit RawTlsClient(int port)
        : m_context(SSL_CTX_new(TLS_client_method())), m_socket(ConnectFrom(port)) {
        if (m_context == nullptr || m_socket < 0) {
            return;
        }
        m_tls = SSL_new(m_context);
        SSL_set_fd(m_tls, m_socket);
        if (SSL_connect(m_tls) != 1) {
            SSL_free(m_tls);
            m_tls = nullptr;
        }
    }
    ~RawTlsClient() {
        if (m_tls != nullptr) {
            SSL_free(m_tls);
        }
        if (m_socket >= 0) {
            ::close(m_socket);
        }
        SSL_CTX_free(m_context);
    }
    RawTlsClient(const RawTlsClient&) = delete;
    RawTlsClient& operator=(const RawTlsClient&) = delete;

    bool Connected() const { return m_tls != nullptr; }
    bool Write(std::string_view bytes) {
        return SSL_write(m_tls, bytes.data(), static_cast<int>(bytes.size())) ==
               static_cast<int>(bytes.size());
    }
    void SendCloseNotify() { SSL_shutdown(m_tls); }
    void EndTcpStream() { ::shutdown(m_socket, SHUT_WR); }
    // Everything until the service ends the connection.
    std::string ReadToEnd() {
        std::string received;
        char buffer[4096];
        for (int n; (n = SSL_read(m_tls, buffer, sizeof buffer)) > 0;) {
            received.append(buffer, static_cast<size_t>(n));
        }
        return received;
    }

private:
    SSL_CTX* m_context;
    int m_socket;
    SSL* m_tls = nullptr;
};

TEST_F(FrontTest, AnHttpsClientThatEndsItsSideAfterItsRequestsGetsTheirAnswersAndTheEnd) {
    ASSERT_FALSE(StartHttps().empty());
    std::string requests;
    for (int i = 0; i < 3; ++i) {
        requests += "GET /VeRode.asp?fun=ver HTTP/1.1\r\nHost: x\r\n\r\n";
    }
    // Without close_notify, as a client that only closes its socket's
    // sending side; or with it, the TCP stream still open.
    for (const bool closeNotify : {false, true}) {
        SCOPED_TRACE(closeNotify ? "close_notify" : "end of the TCP stream");
        RawTlsClient client(m_service->Port());
        ASSERT_TRUE(client.Connected());
        ASSERT_TRUE(client.Write(requests));
        if (closeNotify) {
            client.SendCloseNotify();
        } else {
            client.EndTcpStream();
        }
        const auto start = std::chrono::steady_clock::now();
        const std::string received = client.ReadToEnd();
        size_t answers = 0;
        for (size_t at = received.find("[OK]1.3"); at != std::string::npos;
             at = received.find("[OK]1.3", at + 1)) {
            ++answers;
        }
        EXPECT_EQ(answers, 3u) << received;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2))
            << "the connection was held for its next head";
    }
}

TEST(FrontSetUp, RefusesUnreadableTlsFiles) {
    TestDatabase db;
    StorePool stores(db.Path());
    TestClock clock;
    RequestHandler handler(stores, {"1.3", 20}, clock.AsClock());
    ServerOptions options;
    options.tlsCertificate = (db.Folder() / "missing.crt").string();
    options.tlsKey = (db.Folder() / "missing.key").string();
    ServiceServer server(handler, nullptr, options);
    EXPECT_FALSE(server.Bind("127.0.0.1", 0).has_value());
    EXPECT_NE(server.BindError().find("missing.crt"), std::string::npos) << server.BindError();
}

// A database server's message may run over several lines; the log keeps one
// line an answer.
TEST(ServiceLog, KeepsOneLineAnAnswerWhenTheDatabaseServersMessageRunsOverLines) {
    TestDatabase db(StoreKind::Postgres);
    if (!db.Ready()) {
        GTEST_SKIP() << db.SkipReason();
    }
    db.AddBook(1, "978-7-5366-9293-0", "Santi");
    PgConnection(db.Path()).Execute(
        "CREATE FUNCTION refuse() RETURNS trigger AS $$ BEGIN "
        "RAISE EXCEPTION E'refused\\nover two lines'; END $$ LANGUAGE plpgsql; "
        "CREATE TRIGGER refuse BEFORE INSERT OR UPDATE ON anonymous_use "
        "FOR EACH ROW EXECUTE FUNCTION refuse()");
    std::ostringstream log;
    {
        TestClock clock;
        RunningService service(db.Path(), clock.AsClock(), {"1.3", 20}, RunningService::Small(),
                               &log);
        EXPECT_EQ(RawGet(service.Port(), "/VeRode.asp?fun=isbn&code=&pass=&db=0&isbn=9787536692930")
                      .status,
                  500);
    }
    std::istringstream lines(log.str());
    int answers = 0;
    for (std::string line; std::getline(lines, line); ++answers) {
        // "2027-06-15 10:00:00 127.0.0.1 500 ..."
        EXPECT_TRUE(line.size() > 20 && line[4] == '-' && line[7] == '-' && line[13] == ':')
            << "not a line of its own: " << line;
        EXPECT_NE(line.find("refused?over two lines"), std::string::npos) << line;
    }
    EXPECT_EQ(answers, 1) << log.str();
}

// A service on a PostgreSQL database that holds one book, for what passes
// between the service and its database server.
class ServiceStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!m_db.Ready()) {
            GTEST_SKIP() << m_db.SkipReason();
        }
        m_db.AddBook(1, "978-7-5366-9293-0", "Santi");
        m_administrator.emplace(m_db.Path());
    }
    void Start(int busyTimeoutMs = 5000) {
        m_service = std::make_unique<RunningService>(
            m_db.Path(), m_clock.AsClock(), HandlerOptions{"1.3", 20}, RunningService::Small(),
            &m_log, busyTimeoutMs);
    }
    int Get() const { return RawGet(m_service->Port(), kIsbn).status; }
    // The server processes behind the service's connections.
    std::vector<pid_t> ServiceBackends() {
        const PgResult rows = m_administrator->Run(
            "SELECT pid FROM pg_stat_activity "
            "WHERE pid <> pg_backend_pid() AND datname = current_database()");
        std::vector<pid_t> pids;
        for (int row = 0; row < rows.Rows(); ++row) {
            pids.push_back(static_cast<pid_t>(rows.Int(row, 0)));
        }
        return pids;
    }
    // Until the server has closed every connection of the service's.
    void AwaitNoServiceBackends() {
        for (int wait = 0; wait < 500 && !ServiceBackends().empty(); ++wait) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

    static constexpr const char* kIsbn = "/VeRode.asp?fun=isbn&code=&pass=&db=0&isbn=9787536692930";
    TestDatabase m_db{StoreKind::Postgres};
    std::optional<PgConnection> m_administrator;
    TestClock m_clock;
    std::ostringstream m_log;
    std::unique_ptr<RunningService> m_service;
};

// A database server restarted, or its connections ended by an administrator:
// the connections the service keeps are then gone, and are opened anew
// before an answer needs them instead of failing it.
TEST_F(ServiceStoreTest, ConnectionsTheDatabaseServerDroppedAreReplacedBeforeUse) {
    Start();
    // Each worker takes a connection of its own when requests overlap.
    std::vector<std::thread> clients;
    for (int i = 0; i < 4; ++i) {
        clients.emplace_back([&] { EXPECT_EQ(Get(), 200); });
    }
    for (std::thread& client : clients) {
        client.join();
    }
    m_administrator->Execute(
        "SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
        "WHERE pid <> pg_backend_pid() AND datname = current_database()");
    AwaitNoServiceBackends();
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(Get(), 200) << "answer " << i << "\n" << m_log.str();
    }
}

// A database server that stops answering (hung, or a network that drops
// everything) fails the answer at the wait limit instead of holding a worker
// for good: the tool would have given up and would pay again on its retry.
// The spend, never sent, is never made, also once the server goes on.
TEST_F(ServiceStoreTest, AnAnswerTheDatabaseServerDoesNotGiveInTimeFailsAndCostsNothing) {
    Start(1000);
    ASSERT_EQ(Get(), 200);
    // The connection stays open, as with a hung server.
    std::vector<pid_t> stopped;
    for (const pid_t pid : ServiceBackends()) {
        if (::kill(pid, SIGSTOP) == 0) {
            stopped.push_back(pid);
        }
    }
    ASSERT_FALSE(stopped.empty());
    const auto started = std::chrono::steady_clock::now();
    auto pending = std::async(std::launch::async, [this] { return Get(); });
    const bool answered = pending.wait_for(std::chrono::seconds(8)) == std::future_status::ready;
    const auto took = std::chrono::steady_clock::now() - started;
    for (const pid_t pid : stopped) {
        ::kill(pid, SIGCONT);
    }
    EXPECT_EQ(pending.get(), 500) << m_log.str();
    EXPECT_TRUE(answered) << "no answer while the database server did not answer";
    EXPECT_LT(took, std::chrono::seconds(4));

    // Going on, the server finds the connection closed and rolls back.
    AwaitNoServiceBackends();
    EXPECT_EQ(m_db.Open()->AnonymousUsed("127.0.0.1", "2027-06-15"), 1);
    EXPECT_EQ(Get(), 200) << m_log.str();
    EXPECT_EQ(m_db.Open()->AnonymousUsed("127.0.0.1", "2027-06-15"), 2);
}

// An administrator's transaction holds the row an answer spends from past
// the wait limit: the answer fails, and the spend, sent together with its
// COMMIT, is not carried out once the row is free either.
TEST_F(ServiceStoreTest, AnAnswerWaitingPastTheLimitForALockedRowFailsAndCostsNothing) {
    Start(1000);
    ASSERT_EQ(Get(), 200);
    PgConnection holder(m_db.Path());
    holder.Execute("BEGIN");
    holder.Execute("SELECT used FROM anonymous_use FOR UPDATE");
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(Get(), 500) << m_log.str();
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
    holder.Execute("COMMIT");
    // Long enough for a spend still queued at the server to be made.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_EQ(m_db.Open()->AnonymousUsed("127.0.0.1", "2027-06-15"), 1);
    EXPECT_EQ(Get(), 200) << m_log.str();
    EXPECT_EQ(m_db.Open()->AnonymousUsed("127.0.0.1", "2027-06-15"), 2);
}

}  // namespace
}  // namespace verode::service::test
