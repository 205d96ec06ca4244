// Clients that send slowly, hold connections idle or flood the head must not
// keep others from their answers, nor grow the service, nor delay its stop.

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "admin/record_import.h"
#include "service_fixture.h"
#include "service_process.h"
#include "store/open_store.h"

namespace verode::service::test {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kPromptAnswer{2000};

struct TimedAnswer {
    int status = 0;
    milliseconds took{0};
};

TimedAnswer TimedVer(int port) {
    const auto start = Clock::now();
    const RawAnswer answer = RawGet(port, "/VeRode.asp?fun=ver");
    return {answer.status, std::chrono::duration_cast<milliseconds>(Clock::now() - start)};
}

// Whether the process has stopped on SIGSTOP: the signal is only sent by
// kill(), and threads that still run would read what comes meanwhile.
bool WaitUntilStopped(const ServiceProcess& service) {
    for (int i = 0; i < 200; ++i) {
        if (service.State() == 'T') {
            return true;
        }
        std::this_thread::sleep_for(milliseconds(5));
    }
    return false;
}

// The sockets of a crowd of test clients, closed when it goes.
class ClientSockets {
public:
    ClientSockets() = default;
    ClientSockets(const ClientSockets&) = delete;
    ClientSockets& operator=(const ClientSockets&) = delete;
    ~ClientSockets() {
        for (const int s : m_sockets) {
            ::close(s);
        }
    }
    size_t Count() const { return m_sockets.size(); }

protected:
    std::vector<int> m_sockets;
};

// Connections that each send the start of a request head, one byte every
// `period`, and never finish it.
class SlowHeadClients : public ClientSockets {
public:
    SlowHeadClients(int port, int count, milliseconds period) {
        for (int i = 0; i < count; ++i) {
            const int s = ConnectFrom(port, "127.0.0.5");
            if (s >= 0) {
                m_sockets.push_back(s);
            }
        }
        m_thread = std::thread([this, period] {
            const std::string head = "GET /VeRode.asp?fun=ver HTTP/1.1\r\nX-Slow: ";
            for (size_t at = 0; !m_stop; ++at) {
                const char byte = at < head.size() ? head[at] : 'x';
                for (const int s : m_sockets) {
                    (void)::send(s, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                }
                for (auto slept = milliseconds(0); slept < period && !m_stop;
                     slept += milliseconds(10)) {
                    std::this_thread::sleep_for(milliseconds(10));
                }
            }
        });
    }
    ~SlowHeadClients() {
        m_stop = true;
        m_thread.join();
    }

private:
    std::atomic<bool> m_stop = false;
    std::thread m_thread;
};

// Connections opened and left silent. Connecting does not wait for the
// server to accept, as a client flooding it would not either.
class IdleClients : public ClientSockets {
public:
    IdleClients(int port, int count) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        for (int i = 0; i < count; ++i) {
            const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
            if (s < 0) {
                break;
            }
            (void)::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
            m_sockets.push_back(s);
        }
    }
};

// Connections that send a run of pipelined requests and never read their
// answers, which fill the service's socket.
class NonReadingClients : public ClientSockets {
public:
    // `endSending`: each then closes its sending side, as a client that has
    // said all it will say.
    NonReadingClients(int port, int count, bool endSending = false) {
        std::string requests;
        for (int i = 0; i < 999; ++i) {
            requests += "GET /not-ours HTTP/1.1\r\nHost: x\r\n\r\n";
        }
        for (int i = 0; i < count; ++i) {
            const int s = ConnectSlowReader(port);
            if (s < 0) {
                continue;
            }
            ::fcntl(s, F_SETFL, O_NONBLOCK);
            (void)::send(s, requests.data(), requests.size(), MSG_NOSIGNAL);
            if (endSending) {
                ::shutdown(s, SHUT_WR);
            }
            m_sockets.push_back(s);
        }
    }
};

class SlowClientsTest : public ::testing::Test {
protected:
    // Few workers, so that a handful of clients could take them all.
    ServiceProcess& Start(std::vector<std::string> more = {}) {
        std::vector<std::string> arguments{"--threads", "4"};
        arguments.insert(arguments.end(), more.begin(), more.end());
        m_service = std::make_unique<ServiceProcess>(m_folder.Path(), arguments);
        return *m_service;
    }
    void ExpectPromptAnswers(int port, int count, milliseconds gap) {
        for (int i = 0; i < count; ++i) {
            const TimedAnswer answer = TimedVer(port);
            EXPECT_EQ(answer.status, 200) << "request " << i;
            EXPECT_LT(answer.took, kPromptAnswer) << "request " << i;
            std::this_thread::sleep_for(gap);
        }
    }

    TempFolder m_folder;
    std::unique_ptr<ServiceProcess> m_service;
};

TEST_F(SlowClientsTest, ClientsThatDoNotReadTheirAnswersDoNotDelayOtherRequests) {
    ServiceProcess& service = Start();
    const NonReadingClients attackers(service.Port(), 12);
    ASSERT_EQ(attackers.Count(), 12u);
    std::this_thread::sleep_for(milliseconds(300));
    ExpectPromptAnswers(service.Port(), 8, milliseconds(100));
}

TEST_F(SlowClientsTest, AnswersWaitingForAClientToReadCostNoProcessorTime) {
    ServiceProcess& service = Start();
    // Having finished sending, they would wake a writer that waited for the
    // end of their sending side, again and again.
    const NonReadingClients waiting(service.Port(), 4, true);
    ASSERT_EQ(waiting.Count(), 4u);
    std::this_thread::sleep_for(milliseconds(300));
    const milliseconds before = service.ProcessorTime();
    std::this_thread::sleep_for(milliseconds(1500));
    EXPECT_LT(service.ProcessorTime() - before, milliseconds(300));
}

TEST_F(SlowClientsTest, ARequestWhoseConnectionWasResetIsNeitherAnsweredNorCharged) {
    ServiceProcess& service = Start();
    const std::string request =
        "GET /VeRode.asp?fun=isbn&code=&pass=&db=0&isbn=9787536692930 HTTP/1.1\r\nHost: x\r\n\r\n";
    // Connected and waiting for its head; the request and the reset both
    // arrive before the service looks again.
    const int s = ConnectFrom(service.Port(), "127.0.0.7");
    std::this_thread::sleep_for(milliseconds(200));
    ::kill(service.Pid(), SIGSTOP);
    ASSERT_TRUE(WaitUntilStopped(service));
    const bool sent = s >= 0 && ::send(s, request.data(), request.size(), MSG_NOSIGNAL) ==
                                    static_cast<ssize_t>(request.size());
    if (s >= 0) {
        const linger reset{1, 0};
        ::setsockopt(s, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        ::close(s);
    }
    std::this_thread::sleep_for(milliseconds(100));
    ::kill(service.Pid(), SIGCONT);
    ASSERT_TRUE(sent);
    EXPECT_EQ(TimedVer(service.Port()).status, 200);
    std::this_thread::sleep_for(milliseconds(300));  // a worker would have answered by now
    EXPECT_EQ(service.Log().find("isbn"), std::string::npos) << service.Log();
}

// Reads one answer: its head, then as many bytes as it announces.
bool ReadOneAnswer(int s) {
    std::string received;
    char buffer[16384];
    std::size_t headEnd = std::string::npos;
    std::size_t length = 0;
    while (headEnd == std::string::npos || received.size() < headEnd + 4 + length) {
        const ssize_t n = ::recv(s, buffer, sizeof buffer, 0);
        if (n <= 0) {
            return false;
        }
        received.append(buffer, static_cast<size_t>(n));
        if (headEnd == std::string::npos &&
            (headEnd = received.find("\r\n\r\n")) != std::string::npos) {
            const std::size_t field = received.find("Content-Length: ");
            if (field == std::string::npos || field > headEnd) {
                return false;
            }
            length = std::stoul(received.substr(field + 16));
        }
    }
    return true;
}

TEST_F(SlowClientsTest, AKeptConnectionHoldsNoAnswerWhileItWaits) {
    // Under AddressSanitizer freed memory waits in a quarantine before it is
    // used again, and resident memory would count every answer ever sent.
    const char* sanitizer = std::getenv("ASAN_OPTIONS");
    const std::string before = sanitizer != nullptr ? sanitizer : "";
    ::setenv("ASAN_OPTIONS", (before + ":quarantine_size_mb=0").c_str(), 1);
    ServiceProcess& service = Start({"--anonymous-daily", "100000"});
    if (sanitizer != nullptr) {
        ::setenv("ASAN_OPTIONS", before.c_str(), 1);
    } else {
        ::unsetenv("ASAN_OPTIONS");
    }
    std::string lines = "010  |a978-7-5366-9294-7\r\n2001 |aLarge\r\n";
    for (int i = 0; i < 9; ++i) {
        lines += "300  |a" + std::string(9900, static_cast<char>('a' + i)) + "\r\n";
    }
    {
        auto store =
            OpenCatalogueStore(service.Database().string(), CatalogueStore::OpenMode::Existing);
        ASSERT_EQ(ImportRecords(*store, 1, BuildRecordFromLines(lines), "2027-01-01T00:00:00+00:00")
                      .imported,
                  1u);
    }
    const std::string request =
        "GET /VeRode.asp?fun=isbn&code=&pass=&db=1&isbn=9787536692947 HTTP/1.1\r\nHost: x\r\n\r\n";
    const auto ask = [&] {
        const int s = ConnectFrom(service.Port());
        const bool answered = s >= 0 &&
                              ::send(s, request.data(), request.size(), MSG_NOSIGNAL) ==
                                  static_cast<ssize_t>(request.size()) &&
                              ReadOneAnswer(s);
        return answered ? s : -1;
    };
    std::vector<int> kept;
    kept.push_back(ask());  // the workers' own buffers, once
    const long resident = service.ResidentKiB();
    for (int i = 0; i < 300; ++i) {
        kept.push_back(ask());
    }
    const long grown = service.ResidentKiB() - resident;
    for (const int s : kept) {
        ASSERT_GE(s, 0);
        ::close(s);
    }
    // A socket and a small buffer each, not the 90 KB of the answer.
    EXPECT_LT(grown, 10 * 1024) << grown << " KiB for 300 connections";
}

TEST_F(SlowClientsTest, SlowHeadersDoNotDelayOtherRequests) {
    ServiceProcess& service = Start();
    const SlowHeadClients attackers(service.Port(), 32, milliseconds(200));
    ASSERT_EQ(attackers.Count(), 32u);
    std::this_thread::sleep_for(milliseconds(300));
    ExpectPromptAnswers(service.Port(), 8, milliseconds(250));
}

TEST_F(SlowClientsTest, IdleConnectionsDoNotDelayOtherRequests) {
    ServiceProcess& service = Start();
    const IdleClients idle(service.Port(), 1200);
    ASSERT_EQ(idle.Count(), 1200u);
    std::this_thread::sleep_for(milliseconds(300));
    ExpectPromptAnswers(service.Port(), 8, milliseconds(100));
}

TEST_F(SlowClientsTest, StopsWithinASecondWhileClientsHoldConnections) {
    ServiceProcess& service = Start();
    const SlowHeadClients attackers(service.Port(), 32, milliseconds(200));
    const IdleClients idle(service.Port(), 200);
    // And one that asks and asks without reading a single answer.
    const int greedy = ConnectFrom(service.Port(), "127.0.0.6");
    ASSERT_GE(greedy, 0);
    std::string requests;
    for (int i = 0; i < 2000; ++i) {
        requests += "GET /VeRode.asp?fun=ver HTTP/1.1\r\nHost: x\r\n\r\n";
    }
    (void)::send(greedy, requests.data(), requests.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    std::this_thread::sleep_for(milliseconds(500));

    const auto stopped = service.Terminate(milliseconds(3000));
    ASSERT_TRUE(stopped.has_value()) << "still running after 3 s";
    EXPECT_LT(*stopped, milliseconds(1000));
    ::close(greedy);
}

TEST_F(SlowClientsTest, AFloodOfHeaderLinesIsRefusedWithBoundedMemory) {
    ServiceProcess& service = Start();
    ASSERT_EQ(TimedVer(service.Port()).status, 200);
    const long before = service.PeakResidentKiB();
    ASSERT_GT(before, 0);

    // 4 clients, 400,000 header lines each (3.2 MB), all at once.
    std::string flood = "GET /VeRode.asp?fun=ver HTTP/1.1\r\nHost: x\r\n";
    flood.reserve(flood.size() + 400000 * 8);
    for (int i = 0; i < 400000; ++i) {
        flood += "X-F: 1\r\n";
    }
    flood += "\r\n";
    std::vector<std::thread> senders;
    std::vector<int> statuses(4, -1);
    for (int i = 0; i < 4; ++i) {
        senders.emplace_back(
            [&, i] { statuses[static_cast<size_t>(i)] = RawSend(service.Port(), flood).status; });
    }
    for (std::thread& sender : senders) {
        sender.join();
    }
    for (const int status : statuses) {
        // Refused as too large, or cut off while still sending.
        EXPECT_TRUE(status == 431 || status == 0) << status;
    }
    const long growth = service.PeakResidentKiB() - before;
    EXPECT_LT(growth, 16 * 1024) << "peak resident memory grew by " << growth << " KiB";
    EXPECT_EQ(TimedVer(service.Port()).status, 200) << "still serving";

    // A head just over the limit, sent whole, is answered with the reason.
    std::string large = "GET /VeRode.asp?fun=ver HTTP/1.1\r\n";
    for (int i = 0; i < 150; ++i) {
        large += "X-F: 1\r\n";
    }
    EXPECT_EQ(RawSend(service.Port(), large + "\r\n").status, 431);
}

}  // namespace
}  // namespace verode::service::test
