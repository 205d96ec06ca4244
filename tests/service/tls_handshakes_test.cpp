// Clients that begin a TLS handshake and do not finish it, or that speak
// something else on the TLS port: they cost the service a bounded number of
// handshakes, whose memory it gives back, and a bounded number of log lines,
// and keep no one else from being served.

#include <httplib.h>
#include <openssl/bio.h>
#include <openssl/ssl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <sstream>
#include <streambuf>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "http/log_budget.h"
#include "service_fixture.h"
#include "service_process.h"
#include "test_certificate.h"

namespace verode::service::test {
namespace {

using verode::test::WriteSelfSignedCertificate;

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kVer = "/VeRode.asp?fun=ver";

TEST(LogBudget, WritesSoManyLinesAnIntervalAndTellsTheRestOnceItIsOver) {
    LogBudget budget(2, milliseconds(1000));
    enum class Ask { Take, HeldBack };
    struct Step {
        const char* what;
        long atMs;  // -1: the end of everything
        Ask ask;
        std::size_t expected;  // for Take 1 or 0, whether the line may be written
    };
    const Step steps[] = {
        {"the first line", 0, Ask::Take, 1},
        {"the second", 10, Ask::Take, 1},
        {"the third is held back", 20, Ask::Take, 0},
        {"and the fourth", 30, Ask::Take, 0},
        {"nothing told while the interval goes on", 999, Ask::HeldBack, 0},
        {"at its end, the count", 1000, Ask::HeldBack, 2},
        {"told once", 1001, Ask::HeldBack, 0},
        {"the next interval begins with its first line", 1500, Ask::Take, 1},
        {"its second", 1600, Ask::Take, 1},
        {"its third is held back", 2400, Ask::Take, 0},
        {"it goes on until a second after its first line", 2499, Ask::HeldBack, 0},
        {"the end of everything ends it", -1, Ask::HeldBack, 1},
        {"an interval after a quiet time", 5000, Ask::Take, 1},
        {"its second line", 5001, Ask::Take, 1},
        {"its third is held back", 5002, Ask::Take, 0},
        {"a line after its end begins the next interval", 6002, Ask::Take, 1},
        {"where a count not asked for is told", 7002, Ask::HeldBack, 1},
    };
    for (const Step& step : steps) {
        const LogBudget::Time at =
            step.atMs < 0 ? LogBudget::Time::max() : LogBudget::Time{} + milliseconds(step.atMs);
        const std::size_t got =
            step.ask == Ask::Take ? (budget.Take(at) ? 1 : 0) : budget.TakeHeldBack(at);
        EXPECT_EQ(got, step.expected) << step.what;
    }
}

// The service's log, read by the test while the service writes it.
class SharedLog : public std::streambuf {
public:
    std::string Text() const {
        const std::lock_guard lock(m_mutex);
        return m_text;
    }
    std::string Take() {
        const std::lock_guard lock(m_mutex);
        return std::exchange(m_text, {});
    }

protected:
    int_type overflow(int_type c) override {
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            const std::lock_guard lock(m_mutex);
            m_text += traits_type::to_char_type(c);
        }
        return c;
    }
    std::streamsize xsputn(const char* bytes, std::streamsize count) override {
        const std::lock_guard lock(m_mutex);
        m_text.append(bytes, static_cast<std::size_t>(count));
        return count;
    }

private:
    mutable std::mutex m_mutex;
    std::string m_text;
};

// The lines of `log` that contain `text`.
std::vector<std::string> LinesWith(const std::string& log, std::string_view text) {
    std::vector<std::string> found;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        if (line.find(text) != std::string::npos) {
            found.push_back(line);
        }
    }
    return found;
}

// The failed handshakes a log holds back and tells in count lines
// ("- - 12 more failed TLS handshakes not logged").
long HeldBackHandshakes(const std::string& log) {
    long heldBack = 0;
    for (const std::string& line : LinesWith(log, " more failed TLS handshakes not logged")) {
        const std::size_t end = line.find(" more failed");
        const std::size_t start = line.rfind(' ', end - 1) + 1;
        heldBack += std::stol(line.substr(start, end - start));
    }
    return heldBack;
}

bool WaitUntil(const std::function<bool()>& condition, std::chrono::seconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!condition()) {
        if (Clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(milliseconds(20));
    }
    return true;
}

// The first half of a client's ClientHello: a handshake begun that never
// goes on.
std::string HalfClientHello() {
    const std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(
        SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
    const std::unique_ptr<SSL, decltype(&SSL_free)> tls(SSL_new(context.get()), SSL_free);
    BIO* out = BIO_new(BIO_s_mem());
    SSL_set_bio(tls.get(), BIO_new(BIO_s_mem()), out);
    SSL_connect(tls.get());
    char* bytes = nullptr;
    const long length = BIO_get_mem_data(out, &bytes);
    return std::string(bytes, static_cast<std::size_t>(length / 2));
}

// A whole HTTPS request of a client that trusts `certificate`: its status,
// 0 without an answer.
int HttpsStatus(int port, const std::string& certificate) {
    httplib::SSLClient client("127.0.0.1", port);
    client.set_ca_cert_path(certificate.c_str());
    client.enable_server_certificate_verification(true);
    client.set_connection_timeout(10);
    client.set_read_timeout(10);
    const auto answer = client.Get(std::string(kVer));
    return answer ? answer->status : 0;
}

// A handshake of a client that checks the certificate against the
// authorities it knows, which do not include it: it gives up with an alert.
void DistrustingClient(int port) {
    const int s = ConnectFrom(port);
    const std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context(
        SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER, nullptr);
    const std::unique_ptr<SSL, decltype(&SSL_free)> tls(SSL_new(context.get()), SSL_free);
    SSL_set_fd(tls.get(), s);
    EXPECT_NE(SSL_connect(tls.get()), 1);
    ::close(s);
}

// Connections that each send the first half of a ClientHello and stall.
class StalledHandshakes {
public:
    StalledHandshakes(int port, int count) {
        const std::string hello = HalfClientHello();
        for (int i = 0; i < count; ++i) {
            const int s = ConnectFrom(port, "127.0.0.5");
            if (s < 0) {
                break;
            }
            m_sockets.push_back(s);
            (void)::send(s, hello.data(), hello.size(), MSG_NOSIGNAL);
        }
    }
    ~StalledHandshakes() {
        for (const int s : m_sockets) {
            ::close(s);
        }
    }
    StalledHandshakes(const StalledHandshakes&) = delete;
    StalledHandshakes& operator=(const StalledHandshakes&) = delete;

    std::size_t Count() const { return m_sockets.size(); }
    // How many of them the service has ended.
    std::size_t ClosedByService() const {
        std::size_t closed = 0;
        for (const int s : m_sockets) {
            char byte = 0;
            const ssize_t n = ::recv(s, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
            if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) {
                ++closed;
            }
        }
        return closed;
    }

private:
    std::vector<int> m_sockets;
};

// The service on HTTPS in this process, with its log.
class TlsFrontTest : public ::testing::Test {
protected:
    void Start(ServerOptions options = RunningService::Small()) {
        m_certificate = (m_db.Folder() / "service.crt").string();
        const std::string key = (m_db.Folder() / "service.key").string();
        ASSERT_TRUE(WriteSelfSignedCertificate(m_certificate, key));
        options.tlsCertificate = m_certificate;
        options.tlsKey = key;
        m_service = std::make_unique<RunningService>(m_db.Path(), m_clock.AsClock(),
                                                     HandlerOptions{"1.3", 20}, options, &m_stream);
    }
    int Port() const { return m_service->Port(); }
    int HttpsStatus() const { return test::HttpsStatus(Port(), m_certificate); }
    // What the service logged until it stopped; the next one's log begins
    // empty.
    std::string StopAndTakeLog() {
        m_service.reset();
        return m_log.Take();
    }

    TestClock m_clock;
    TestDatabase m_db;
    SharedLog m_log;
    std::ostream m_stream{&m_log};
    std::string m_certificate;
    std::unique_ptr<RunningService> m_service;
};

TEST_F(TlsFrontTest, EachFailedHandshakeLeavesOneLineWithItsReason) {
    const std::string hello = HalfClientHello();
    struct Case {
        const char* name;
        std::function<void(int port)> client;
        // What its one line says after the address; empty for no line.
        std::string line;
    };
    const Case cases[] = {
        {"plain HTTP on the TLS port", [](int port) { EXPECT_EQ(RawGet(port, kVer).status, 0); },
         "- TLS handshake failed: plain HTTP on the TLS port"},
        {"bytes of no protocol",
         [](int port) {
             EXPECT_EQ(RawSend(port, std::string("\x00\x01 nonsense\r\n\r\n", 15)).status, 0);
         },
         "- TLS handshake failed: wrong version number"},
        {"a client that does not trust the certificate", DistrustingClient,
         "- TLS handshake failed: tlsv1 alert unknown ca"},
        {"a client that ends its connection within the handshake",
         [&hello](int port) {
             const int s = ConnectFrom(port);
             (void)::send(s, hello.data(), hello.size(), MSG_NOSIGNAL);
             ::close(s);
         },
         "- TLS handshake failed: closed by the client"},
        {"a client that stalls within the handshake",
         [&hello](int port) {
             const int s = ConnectFrom(port);
             const timeval patience{30, 0};
             ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
             (void)::send(s, hello.data(), hello.size(), MSG_NOSIGNAL);
             char byte = 0;
             EXPECT_EQ(::recv(s, &byte, 1, 0), 0) << "closed at the time-out";
             ::close(s);
         },
         "- TLS handshake failed: not complete in time"},
        {"a client that connects and leaves without a word",
         [](int port) { ::close(ConnectFrom(port)); }, ""},
        {"a client that is served", [this](int) { EXPECT_EQ(HttpsStatus(), 200); }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServerOptions options = RunningService::Small();
        options.headTimeout = std::chrono::seconds(2);
        Start(options);
        c.client(Port());
        // Taken in after the client's end: the service has seen all of it.
        EXPECT_EQ(HttpsStatus(), 200);
        const std::string log = StopAndTakeLog();
        const std::vector<std::string> lines = LinesWith(log, "TLS handshake");
        if (c.line.empty()) {
            EXPECT_TRUE(lines.empty()) << log;
            continue;
        }
        ASSERT_EQ(lines.size(), 1u) << log;
        EXPECT_NE(lines[0].find(" 127.0.0.1 " + c.line), std::string::npos) << lines[0];
    }
}

TEST_F(TlsFrontTest, AFloodOfFailedHandshakesLeavesSoManyLinesAnIntervalAndTheirCount) {
    ServerOptions options = RunningService::Small();
    options.handshakeLogLines = 5;
    options.handshakeLogInterval = std::chrono::hours(1);
    Start(options);
    for (int i = 0; i < 30; ++i) {
        ASSERT_EQ(RawGet(Port(), kVer).status, 0);
    }
    const std::string log = StopAndTakeLog();
    EXPECT_EQ(LinesWith(log, "TLS handshake failed: plain HTTP").size(), 5u) << log;
    const std::vector<std::string> counts = LinesWith(log, "more failed TLS handshakes");
    ASSERT_EQ(counts.size(), 1u) << log;
    EXPECT_NE(counts[0].find(" - - 25 more failed TLS handshakes not logged"), std::string::npos)
        << counts[0];
}

TEST_F(TlsFrontTest, TheCountOfLinesLeftOutIsLoggedOnceTheirIntervalIsOver) {
    ServerOptions options = RunningService::Small();
    options.handshakeLogLines = 2;
    options.handshakeLogInterval = milliseconds(300);
    Start(options);
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(RawGet(Port(), kVer).status, 0);
    }
    EXPECT_TRUE(WaitUntil([this] { return HeldBackHandshakes(m_log.Text()) > 0; },
                          std::chrono::seconds(10)))
        << "no count while the service runs\n"
        << m_log.Text();
    const std::string log = StopAndTakeLog();
    const auto lines = static_cast<long>(LinesWith(log, "TLS handshake failed").size());
    EXPECT_EQ(lines + HeldBackHandshakes(log), 10) << log;
}

// Under AddressSanitizer freed memory waits in quarantines before it is used
// again, and the sanitizer's allocator gives it back to the system only when
// told to look at every free: a service under it is started so that its
// memory shows what it holds.
void StartWithPromptSanitizer(const std::function<void()>& start) {
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    const std::string before = sanitizer != nullptr ? sanitizer : "";
    ::setenv("ASAN_OPTIONS",
             (before + ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0"
                       ":allocator_release_to_os_interval_ms=0")
                 .c_str(),
             1);
    start();
    if (sanitizer != nullptr) {
        ::setenv("ASAN_OPTIONS", before.c_str(), 1);
    } else {
        ::unsetenv("ASAN_OPTIONS");
    }
}

// A service process on HTTPS, for its memory and its log.
class HandshakeFloodTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Room for the test's own end of every connection.
        rlimit limit{};
        if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < 4096 &&
            limit.rlim_max >= 4096) {
            limit.rlim_cur = 4096;
            setrlimit(RLIMIT_NOFILE, &limit);
        }
    }
    ServiceProcess& Start(std::vector<std::string> more) {
        m_certificate = (m_folder.Path() / "service.crt").string();
        const std::string key = (m_folder.Path() / "service.key").string();
        EXPECT_TRUE(WriteSelfSignedCertificate(m_certificate, key));
        std::vector<std::string> arguments{"--tls-cert", m_certificate, "--tls-key", key};
        arguments.insert(arguments.end(), more.begin(), more.end());
        StartWithPromptSanitizer(
            [&] { m_service = std::make_unique<ServiceProcess>(m_folder.Path(), arguments); });
        return *m_service;
    }
    int HttpsStatus() const { return test::HttpsStatus(m_service->Port(), m_certificate); }

    TempFolder m_folder;
    std::string m_certificate;
    std::unique_ptr<ServiceProcess> m_service;
};

TEST_F(HandshakeFloodTest, HandshakesBeyondTheBoundAreClosedAndClientsStillServed) {
    ServiceProcess& service = Start({"--tls-handshakes", "16"});
    ASSERT_EQ(HttpsStatus(), 200);
    const long before = service.PeakResidentKiB();
    StalledHandshakes stalled(service.Port(), 600);
    ASSERT_EQ(stalled.Count(), 600u);
    EXPECT_TRUE(
        WaitUntil([&] { return stalled.ClosedByService() >= 584; }, std::chrono::seconds(20)));
    EXPECT_EQ(stalled.ClosedByService(), 584u) << "16 kept";
    EXPECT_EQ(HttpsStatus(), 200) << "served during the flood";
    // Its handshake closed the one under way longest, unless it was complete
    // by the service's first look (on loopback the client answers at once).
    const std::size_t closed = stalled.ClosedByService();
    EXPECT_TRUE(closed == 584 || closed == 585) << closed;
    const long growth = service.PeakResidentKiB() - before;
    EXPECT_LT(growth, 16 * 1024) << "peak resident memory grew by " << growth << " KiB";

    ASSERT_TRUE(service.Terminate(milliseconds(5000)).has_value());
    const std::string log = service.Log();
    const auto lines = static_cast<long>(
        LinesWith(log, "- TLS handshake failed: closed for a newer one, 16 under way").size());
    EXPECT_GT(lines, 0) << log;
    EXPECT_EQ(lines + HeldBackHandshakes(log), static_cast<long>(closed)) << log;
    EXPECT_LE(lines, 20 * static_cast<long>(LinesWith(log, "more failed TLS").size())) << log;
}

TEST_F(HandshakeFloodTest, MemoryComesBackOnceAFloodOfHandshakesEnds) {
    ServiceProcess& service = Start({"--tls-handshakes", "4096"});
    ASSERT_EQ(HttpsStatus(), 200);
    const long start = service.ResidentKiB();
    {
        StalledHandshakes stalled(service.Port(), 1500);
        ASSERT_EQ(stalled.Count(), 1500u);
        EXPECT_TRUE(WaitUntil([&] { return service.ResidentKiB() - start > 40 * 1024; },
                              std::chrono::seconds(20)))
            << "the flood took " << service.ResidentKiB() - start << " KiB";
    }
    EXPECT_TRUE(WaitUntil([&] { return service.ResidentKiB() - start < 20 * 1024; },
                          std::chrono::seconds(30)))
        << "still " << service.ResidentKiB() - start << " KiB above where it started";
    EXPECT_EQ(HttpsStatus(), 200);
}

}  // namespace
}  // namespace verode::service::test
