/*
 * Runs an HTTP server on a thread of its own, and separately a bare socket that only listens. The
 * HTTP constructor binds, starts the thread and then polls until the server runs; the destructor
 * goes the other way, stopping before it joins. The list of targets is shared between server
 * threads and the test, so a mutex guards it.
 */
#include "loopback_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace verode::test {

LoopbackServer::LoopbackServer(Handler handler, KeepAlive keepAlive)
    : m_handler(std::move(handler)) {
    // Unless a test is about kept connections, each is closed after its
    // answer; a short keep-alive keeps the server from waiting on one at
    // shutdown.
    constexpr std::size_t kKeptRequests = 1000;
    m_server.set_keep_alive_max_count(keepAlive == KeepAlive::Yes ? kKeptRequests : 1);
    m_server.set_keep_alive_timeout(1);
    m_server.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
        {
            const std::lock_guard lock(m_mutex);
            // Recorded before the handler runs, so a client that has its answer will find its
            // target in Targets().
            m_targets.push_back(request.target);
        }
        // Called outside the lock: a handler may itself call Targets(), and must guard any state
        // it shares with the test.
        m_handler(request, response);
    });
    m_port = m_server.bind_to_any_port("127.0.0.1");
    if (m_port <= 0) {
        throw std::runtime_error("loopback server could not bind to 127.0.0.1");
    }
    // Binding came first, so the port is known and a failed bind throws before there is a thread
    // to join.
    m_thread = std::thread([this] { m_server.listen_after_bind(); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!m_server.is_running()) {
        if (std::chrono::steady_clock::now() > deadline) {
            m_server.stop();
            // Destroying a joinable std::thread ends the program, so it is joined before the
            // throw.
            m_thread.join();
            throw std::runtime_error("loopback server did not start");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

LoopbackServer::~LoopbackServer() {
    m_server.stop();
    // The thread uses m_server and the members its handler touches, so it must end before they are
    // destroyed.
    m_thread.join();
}

std::string LoopbackServer::Origin() const {
    return "http://127.0.0.1:" + std::to_string(m_port);
}

std::vector<std::string> LoopbackServer::Targets() const {
    const std::lock_guard lock(m_mutex);
    return m_targets;
}

SilentListener::SilentListener() {
    m_socket = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose; getsockname below reads the choice back into address.
    address.sin_port = 0;
    socklen_t length = sizeof address;
    if (m_socket < 0 || ::bind(m_socket, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::listen(m_socket, 4) != 0 ||
        ::getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        // The destructor does not run when the constructor throws, so the socket is closed here.
        if (m_socket >= 0) {
            ::close(m_socket);
        }
        throw std::runtime_error("silent listener could not bind to 127.0.0.1");
    }
    m_port = ntohs(address.sin_port);
}

SilentListener::~SilentListener() {
    ::close(m_socket);
}

std::string SilentListener::Origin() const {
    return "http://127.0.0.1:" + std::to_string(m_port);
}

}  // namespace verode::test
