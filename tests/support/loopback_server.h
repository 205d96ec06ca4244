#pragma once

// Servers on 127.0.0.1 at a free port, living as long as one test scope.

#include <httplib.h>

#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace verode::test {

// An HTTP server that answers every GET with `handler` and records the request
// targets (path and query, exactly as sent) in arrival order. It is listening
// when the constructor returns and stopped and joined by the destructor.
class LoopbackServer {
public:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    enum class KeepAlive { No, Yes };

    explicit LoopbackServer(Handler handler, KeepAlive keepAlive = KeepAlive::No);
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    int Port() const { return m_port; }
    std::string Origin() const;  // "http://127.0.0.1:<port>"
    std::vector<std::string> Targets() const;

private:
    httplib::Server m_server;
    Handler m_handler;
    int m_port = -1;
    std::thread m_thread;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_targets;
};

// A socket that listens on 127.0.0.1 and never accepts: the kernel completes
// the connection, the request goes out and no answer ever comes.
class SilentListener {
public:
    SilentListener();
    ~SilentListener();
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    int Port() const { return m_port; }
    std::string Origin() const;

private:
    int m_socket = -1;
    int m_port = -1;
};

}  // namespace verode::test
