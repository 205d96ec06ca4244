#pragma once

// The catalogue service on HTTP: GET /VeRode.asp, answered by a
// RequestHandler from a pool of worker threads.

#include <chrono>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace verode::service {

class RequestHandler;

inline constexpr std::string_view kServicePath = "/VeRode.asp";
inline constexpr int kDefaultServerThreads = 16;

class ServiceServer {
public:
    // `log`, when given, gets one line per request: time, client address and
    // the handler's outcome. Neither the query nor any answer is written.
    ServiceServer(RequestHandler& handler, std::ostream* log, int threads = kDefaultServerThreads);
    ~ServiceServer();
    ServiceServer(const ServiceServer&) = delete;
    ServiceServer& operator=(const ServiceServer&) = delete;

    // Port 0 takes a free one. The port bound to, or nothing when the address
    // cannot be bound.
    std::optional<int> Bind(const std::string& address, int port);
    // Serves until Stop(); false when it could not serve at all.
    bool Listen();
    // From any thread, once WaitUntilRunning() has seen the server running.
    void Stop();
    bool WaitUntilRunning(std::chrono::milliseconds timeout) const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

}  // namespace verode::service
