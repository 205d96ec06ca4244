#include "http/service_server.h"

#include <httplib.h>
#include <sys/socket.h>

#include <thread>

#include "http/request_handler.h"

namespace verode::service {

namespace {

constexpr const char* kContentType = "text/plain; charset=GBK";

std::string NowForLog() {
    const auto at = marc::SystemLocalTime();
    return DateTimeText(at);
}

}  // namespace

struct ServiceServer::Impl {
    RequestHandler& handler;
    std::ostream* log;
    std::mutex logMutex;
    httplib::Server server;

    Impl(RequestHandler& h, std::ostream* l) : handler(h), log(l) {}

    void Log(std::string_view address, std::string_view outcome) {
        if (log == nullptr) {
            return;
        }
        const std::string line =
            NowForLog() + " " + std::string(address) + " " + std::string(outcome) + "\n";
        const std::lock_guard lock(logMutex);
        *log << line << std::flush;
    }
};

ServiceServer::ServiceServer(RequestHandler& handler, std::ostream* log, int threads)
    : m_impl(std::make_unique<Impl>(handler, log)) {
    httplib::Server& server = m_impl->server;
    const size_t workers = static_cast<size_t>(threads > 0 ? threads : kDefaultServerThreads);
    server.new_task_queue = [workers] { return new httplib::ThreadPool(workers); };
    // The client opens a connection per request. A worker thread belongs to a
    // connection for as long as it stays open, so idle keep-alive connections
    // would starve the others: every answer closes its connection.
    server.set_keep_alive_max_count(1);
    server.set_read_timeout(5, 0);
    server.set_write_timeout(5, 0);
    server.set_payload_max_length(1024);
    // httplib's default is SO_REUSEPORT, which lets a second service bind the
    // same port and silently take half of the requests. SO_REUSEADDR alone
    // still allows a quick restart and makes a port in use an error.
    server.set_socket_options([](int socket) {
        int yes = 1;
        setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    server.Get(std::string(kServicePath),
               [impl = m_impl.get()](const httplib::Request& request, httplib::Response& response) {
                   ServiceAnswer answer = impl->handler.Handle(request.target, request.remote_addr);
                   response.status = answer.status;
                   response.set_content(answer.body, kContentType);
                   impl->Log(request.remote_addr, answer.outcome);
               });
    server.set_exception_handler([impl = m_impl.get()](const httplib::Request& request,
                                                       httplib::Response& response,
                                                       std::exception_ptr) {
        response.status = 500;
        response.set_content("service error\n", kContentType);
        impl->Log(request.remote_addr, "500 exception");
    });
}

ServiceServer::~ServiceServer() {
    Stop();
}

std::optional<int> ServiceServer::Bind(const std::string& address, int port) {
    if (port == 0) {
        const int bound = m_impl->server.bind_to_any_port(address);
        return bound > 0 ? std::optional<int>(bound) : std::nullopt;
    }
    return m_impl->server.bind_to_port(address, port) ? std::optional<int>(port) : std::nullopt;
}

bool ServiceServer::Listen() {
    return m_impl->server.listen_after_bind();
}

void ServiceServer::Stop() {
    m_impl->server.stop();
}

bool ServiceServer::WaitUntilRunning(std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!m_impl->server.is_running()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace verode::service
