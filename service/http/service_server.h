#pragma once

// The catalogue service on HTTP or HTTPS: GET /VeRode.asp, answered by a
// RequestHandler.
//
// One acceptor thread holds every connection while its request head arrives
// (epoll, non-blocking sockets) and hands complete heads to a bounded queue
// that a pool of workers answers. A worker never waits for a client to send
// or to read: what the socket does not take of an answer at once, the
// acceptor sends as the client reads. So slow, idle or keep-alive clients
// cost a socket and a small buffer, not a worker; a head that is not complete
// in time, or too large, and an answer not taken in time, end its connection.

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "http/request_head.h"
#include "net/protocol_words.h"

namespace verode::service {

class RequestHandler;

inline constexpr std::string_view kServicePath = net::words::kServicePath;
// Twice the processor's cores (at least 4): an answer spends most of its time
// in the store, under SQLite's one writer or a PostgreSQL row lock, so more
// workers than that only queue there and lengthen the slowest answers.
int DefaultServerThreads();

struct ServerOptions {
    int threads = DefaultServerThreads();
    // Peers whose X-Forwarded-For is believed (canonical addresses).
    std::vector<std::string> trustedProxies;
    // PEM files; both empty for plain HTTP.
    std::string tlsCertificate;
    std::string tlsKey;
    // A request still queued after this is dropped unanswered and uncharged:
    // the tool gives up on a request after 60 s and would pay twice on retry.
    std::chrono::milliseconds queueTimeout{60000};
    // From accept, or from the previous answer, until the next head is
    // complete (the TLS handshake included).
    std::chrono::milliseconds headTimeout{10000};
    // From the worker's answer until the client has taken all of it.
    std::chrono::milliseconds writeTimeout{5000};
    // Requests one connection carries; every answer announces the number
    // (Keep-Alive: max), and the last says the connection ends with it.
    std::size_t maxRequestsPerConnection = 1000;
    HeadLimits headLimits;
    std::size_t maxQueued = 1024;
    // Connections waiting for a head; for one more, the one that has waited
    // longest is closed. Lowered to what the process may open.
    std::size_t maxWaiting = 4096;
    int listenBacklog = 4096;
    // TLS handshakes under way at once, each from the client's first bytes
    // and holding some 45 KB of OpenSSL's buffers; for one more, the one
    // under way longest is closed. A client's handshake takes a round trip,
    // a stalled one the whole head time-out. At least 1.
    std::size_t maxHandshakes = 256;
    // Failed TLS handshakes logged one line each, per interval; the rest are
    // counted in one line when the interval is over.
    std::size_t handshakeLogLines = 20;
    std::chrono::milliseconds handshakeLogInterval{60000};
};

class ServiceServer {
public:
    // `log`, when given, gets one line per answer, per dropped request and
    // per failed TLS handshake (bounded): time, client address, status and
    // outcome. Never a query or an answer.
    ServiceServer(RequestHandler& handler, std::ostream* log, ServerOptions options = {});
    ~ServiceServer();
    ServiceServer(const ServiceServer&) = delete;
    ServiceServer& operator=(const ServiceServer&) = delete;

    // Port 0 takes a free one. The port bound to, or nothing with the reason
    // in BindError() (an address in use, unreadable TLS files).
    std::optional<int> Bind(const std::string& address, int port);
    const std::string& BindError() const;
    // Serves until Stop(); false when it could not serve at all.
    bool Listen();
    // From any thread, also before Listen(). Listen() returns within a
    // fraction of a second whatever the clients do.
    void Stop();
    bool WaitUntilRunning(std::chrono::milliseconds timeout) const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace verode::service
