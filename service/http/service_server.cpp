#include "http/service_server.h"

#include <fcntl.h>
#include <malloc.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <list>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "http/client_address.h"
#include "http/client_connection.h"
#include "http/http_answer.h"
#include "http/http_request.h"
#include "http/log_budget.h"
#include "http/request_handler.h"
#include "http/request_queue.h"
#include "http/tls_context.h"
#include "text/byte_string.h"

namespace verode::service {

namespace {

constexpr int kMaxEvents = 256;
constexpr int kLoopSliceMs = 100;
constexpr std::size_t kMaxLoggedPath = 120;
constexpr int kFileDescriptorReserve = 64;
constexpr int kRefusalDrainReads = 64;
// Under a tight open-file limit there is still room for this many; accept
// failing for want of descriptors then closes the longest waiter.
constexpr std::size_t kMinWaiting = 256;
// A burst of this many handshakes under way at once gives its memory back
// once it is over, at most once an interval: the heap's walk takes
// milliseconds.
constexpr std::size_t kTrimAfterHandshakes = 64;
constexpr std::chrono::seconds kTrimInterval{1};
constexpr std::string_view kClosedForAnother = "closed to make room for another connection";

std::string NowForLog() {
    return DateTimeText(marc::SystemLocalTime());
}

// Text as it may appear in the log, one line an answer: no control bytes
// (a database server's message may hold line breaks, a client's path
// anything).
std::string Loggable(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            c = '?';
        }
    }
    return out;
}

// A client's path or method in an outcome: bounded. Its control bytes are
// Log's to show, as every outcome's.
std::string LoggablePath(std::string_view path) {
    return std::string(path.substr(0, kMaxLoggedPath));
}

std::string ShortAnswer(int status, std::string_view reason) {
    const std::string body = std::string(reason) + "\n";
    return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) +
           "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) +
           "\r\nConnection: close\r\n\r\n" + body;
}

// Whether a Connection header's value names "close" among its options, which
// are a list and in any case ("Close", "keep-alive, close").
bool NamesClose(std::string_view value) {
    while (!value.empty()) {
        const size_t comma = value.find(',');
        if (text::equalsIgnoringAsciiCase(text::trimView(value.substr(0, comma)), "close")) {
            return true;
        }
        if (comma == std::string_view::npos) {
            break;
        }
        value.remove_prefix(comma + 1);
    }
    return false;
}

// The path of a target in absolute form ("http://host/VeRode.asp", as a
// client writes it to a proxy), which a server must take as its own; any
// other path as it is.
std::string_view OriginPath(std::string_view path) {
    for (const std::string_view scheme : {"http://", "https://"}) {
        if (text::equalsIgnoringAsciiCase(path.substr(0, scheme.size()), scheme)) {
            const size_t slash = path.find('/', scheme.size());
            return slash == std::string_view::npos ? std::string_view("/") : path.substr(slash);
        }
    }
    return path;
}

std::size_t OpenFilesAllowed() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
        return SIZE_MAX;
    }
    return static_cast<std::size_t>(limit.rlim_cur);
}

}  // namespace

struct ServiceServer::Impl {
    RequestHandler& handler;
    std::ostream* log;
    ServerOptions options;
    std::mutex logMutex;
    // Every answer's Keep-Alive header.
    std::string keepAlive;
    std::unique_ptr<TlsContext> tls;
    std::string bindError;

    int listenSocket = -1;
    int wakeEvent = -1;
    int poller = -1;
    std::atomic<bool> stopping = false;
    std::atomic<bool> running = false;
    RequestQueue queue;

    std::mutex returnedMutex;
    std::vector<std::unique_ptr<ClientConnection>> returned;

    // The acceptor's own: connections waiting for a head, or for the client
    // to take the rest of an answer, soonest deadline first.
    using Waiting = std::list<std::unique_ptr<ClientConnection>>;
    Waiting waiting;
    // The connection to close when one more must wait: the one that has
    // waited longest for a head. One whose answer is under way only when
    // there is no other: it was charged for.
    Waiting::iterator Evictable();
    std::unordered_map<int, Waiting::iterator> waitingBySocket;
    // Sockets of the waiting connections whose TLS handshake is under way,
    // the one under way longest first.
    std::list<int> handshakes;
    // The most handshakes under way at once since memory was last given back.
    std::size_t handshakePeak = 0;
    SteadyTime trimmedAt{};
    LogBudget handshakeLog;

    Impl(RequestHandler& h, std::ostream* l, ServerOptions o)
        : handler(h),
          log(l),
          options(std::move(o)),
          queue(options.maxQueued),
          handshakeLog(options.handshakeLogLines, options.handshakeLogInterval) {}

    ~Impl() {
        for (int fd : {listenSocket, wakeEvent, poller}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }

    void Log(std::string_view address, std::string_view status, std::string_view outcome) {
        if (log == nullptr) {
            return;
        }
        const std::string line = NowForLog() + " " + Loggable(address) + " " + std::string(status) +
                                 " " + Loggable(outcome) + "\n";
        const std::lock_guard lock(logMutex);
        *log << line << std::flush;
    }

    // What the request in `head` gets, from a client at `peer`; `closing`
    // when its connection ends with the answer in any case.
    struct Reply {
        HttpAnswer answer;
        std::string address;  // the client's, for the log
        std::string outcome;
        // The client asked for the end of the connection, or the request
        // was not read to its end.
        bool endsConnection = false;
    };
    Reply Route(std::string_view head, const std::string& peer, bool closing);
    // A GET of the service's path.
    void Serve(const HttpRequest& request, Reply& reply);
    void Wake();

    // The acceptor.
    void AcceptAll();
    // Where the connection now waits, or nothing when it could not be
    // watched and is closed.
    std::optional<Waiting::iterator> Watch(std::unique_ptr<ClientConnection> connection,
                                           SteadyTime now);
    // A connection whose socket is registered already, waiting from `since`
    // for at most `timeout`.
    Waiting::iterator Keep(std::unique_ptr<ClientConnection> connection, SteadyTime since,
                           std::chrono::milliseconds timeout);
    // From any thread: the socket raises one event for `events` again.
    bool Arm(int fd, std::uint32_t events);
    // `events`, when it comes from one: a reset or an error on the socket
    // ends the connection, also when a whole head arrived before it.
    void Advance(Waiting::iterator at, SteadyTime now, std::uint32_t events = 0);
    // Sends on what a worker's answer left unsent; then the connection waits
    // for its next head, or ends.
    void SendRest(Waiting::iterator at, SteadyTime now);
    void Forget(Waiting::iterator at);
    // Forgets the connection; one whose TLS handshake is under way leaves a
    // line in the log, with `why`.
    void Close(Waiting::iterator at, std::string_view why);
    void LogFailedHandshake(const ClientConnection& connection, std::string_view why);
    // The count of failed handshakes left out of the log, once their
    // interval is over at `now`.
    void LogHeldBackHandshakes(SteadyTime now);
    // Closes the handshakes under way longest while there are too many;
    // never the connection on `socket`, whose handshake began last.
    void LimitHandshakes(int socket);
    void GiveBackMemory(SteadyTime now);
    void Refuse(Waiting::iterator at, int status, std::string_view reason);
    void TakeReturned(SteadyTime now);
    void ExpireWaiting(SteadyTime now);
    int NextWakeMs(SteadyTime now) const;

    // The workers.
    void Work();
    void Answer(std::unique_ptr<ClientConnection> connection);
};

ServiceServer::Impl::Reply ServiceServer::Impl::Route(std::string_view head,
                                                      const std::string& peer, bool closing) {
    Reply reply;
    reply.address = peer;
    HttpAnswer& answer = reply.answer;
    answer.keepAlive = keepAlive;
    answer.closes = closing;
    HttpRequest request;
    const bool readable = ParseRequest(head, request);
    answer.headOnly = request.method == "HEAD";
    if (!readable) {
        // Its bytes are nobody's business, and where it ends is a guess.
        answer.status = 400;
        answer.body = std::string(StatusText(400)) + "\n";
        reply.outcome = "unreadable request";
        reply.endsConnection = true;
        return reply;
    }
    const std::string* connection = request.Header("Connection");
    const bool asksClose = connection != nullptr && *connection == "close";
    // An HTTP/1.0 client keeps its connection only when it says so, in the
    // words it has always used.
    reply.endsConnection = asksClose || (request.version == "HTTP/1.0" &&
                                         (connection == nullptr || *connection != "Keep-Alive"));
    if (const std::string* range = request.Header("Range");
        range != nullptr && !IsReadableRange(*range)) {
        answer.status = 416;
        answer.body = std::string(StatusText(416)) + "\n";
        answer.closes = closing || asksClose;
        reply.outcome = request.method + " " + LoggablePath(request.path);
        reply.endsConnection = true;
        return reply;
    }
    // Connection's options are a list and in any case ("keep-alive, Close").
    for (const std::string& value : request.Headers("Connection")) {
        if (NamesClose(value)) {
            reply.endsConnection = true;
            answer.closes = true;
            break;
        }
    }
    const std::string* expect = request.Header("Expect");
    answer.continueFirst = expect != nullptr && *expect == "100-continue";
    // Our one path as it is written, also in absolute form. Only GET is a
    // request of ours: a HEAD answered as a GET would spend a unit for an
    // answer without a body. Any other path gets 404, and its connection
    // carries on as after any answer of ours.
    if (OriginPath(request.path) != kServicePath) {
        answer.status = 404;
        answer.body = "not found\n";
        reply.outcome = LoggablePath(request.method) + " " + LoggablePath(request.path);
    } else if (request.method != "GET") {
        answer.status = 405;
        answer.allowsGet = true;
        answer.body = "method not allowed\n";
        reply.outcome = LoggablePath(request.method) + " refused";
    } else {
        Serve(request, reply);
    }
    return reply;
}

void ServiceServer::Impl::Serve(const HttpRequest& request, Reply& reply) {
    try {
        reply.address = ClientAddressOf(reply.address, request.Headers("X-Forwarded-For"),
                                        options.trustedProxies);
        ServiceAnswer served = handler.Handle(request.target, reply.address);
        reply.answer.status = served.status;
        reply.answer.body = std::move(served.body);
        reply.outcome = std::move(served.outcome);
    } catch (const std::exception&) {
        reply.answer.status = 500;
        reply.answer.body = "service error\n";
        reply.outcome = "exception";
    }
    const std::string status = std::to_string(reply.answer.status) + " ";
    if (reply.outcome.rfind(status, 0) == 0) {
        reply.outcome.erase(0, status.size());
    }
}

void ServiceServer::Impl::Wake() {
    const std::uint64_t one = 1;
    if (wakeEvent >= 0) {
        (void)::write(wakeEvent, &one, sizeof one);
    }
}

void ServiceServer::Impl::AcceptAll() {
    const SteadyTime now = std::chrono::steady_clock::now();
    while (true) {
        sockaddr_storage peer{};
        socklen_t length = sizeof peer;
        const int fd = ::accept4(listenSocket, reinterpret_cast<sockaddr*>(&peer), &length,
                                 SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE) {
                if (!waiting.empty()) {
                    // Out of descriptors: the longest waiter makes room.
                    Close(Evictable(), kClosedForAnother);
                    continue;
                }
                // Held by the workers; the pending connection stays readable.
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
            return;  // EAGAIN, or nothing to be done about it now
        }
        const int yes = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
        int port = 0;
        std::string address = SocketAddressText(peer, port);
        if (waiting.size() >= options.maxWaiting) {
            Close(Evictable(), kClosedForAnother);
        }
        Watch(std::make_unique<ClientConnection>(fd, tls ? tls->Get() : nullptr, std::move(address),
                                                 port, options.headLimits),
              now);
    }
}

bool ServiceServer::Impl::Arm(int fd, std::uint32_t events) {
    // One shot: an event disarms the socket, so that a connection that moved
    // on to the queue or a worker raises none until it is armed again. The
    // end of the client's sending side matters only to a reader: a writer
    // armed for it would be woken again and again by a client that has
    // finished sending and does not read (a reset still wakes it).
    epoll_event event{};
    event.events = events | EPOLLONESHOT;
    if ((events & EPOLLIN) != 0) {
        event.events |= EPOLLRDHUP;
    }
    event.data.fd = fd;
    return ::epoll_ctl(poller, EPOLL_CTL_MOD, fd, &event) == 0;
}

std::optional<ServiceServer::Impl::Waiting::iterator> ServiceServer::Impl::Watch(
    std::unique_ptr<ClientConnection> connection, SteadyTime now) {
    epoll_event event{};
    event.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT;
    event.data.fd = connection->Socket();
    if (::epoll_ctl(poller, EPOLL_CTL_ADD, connection->Socket(), &event) != 0) {
        return std::nullopt;
    }
    return Keep(std::move(connection), now, options.headTimeout);
}

ServiceServer::Impl::Waiting::iterator ServiceServer::Impl::Keep(
    std::unique_ptr<ClientConnection> connection, SteadyTime since,
    std::chrono::milliseconds timeout) {
    connection->headDeadline = since + timeout;
    // Connections given back by workers may be taken in a little after
    // newer ones, and a write has a shorter time-out than a head: keep the
    // list in deadline order.
    auto at = waiting.end();
    while (at != waiting.begin() && (*std::prev(at))->headDeadline > connection->headDeadline) {
        --at;
    }
    const int fd = connection->Socket();
    at = waiting.insert(at, std::move(connection));
    waitingBySocket[fd] = at;
    return at;
}

ServiceServer::Impl::Waiting::iterator ServiceServer::Impl::Evictable() {
    const auto reading = std::find_if(waiting.begin(), waiting.end(), [](const auto& connection) {
        return !connection->HasUnsentOutput();
    });
    return reading != waiting.end() ? reading : waiting.begin();
}

void ServiceServer::Impl::Forget(Waiting::iterator at) {
    const int fd = (*at)->Socket();
    if ((*at)->HandshakeUnderWay()) {
        handshakes.erase((*at)->handshakeEntry);
    }
    ::epoll_ctl(poller, EPOLL_CTL_DEL, fd, nullptr);
    waitingBySocket.erase(fd);
    waiting.erase(at);
}

void ServiceServer::Impl::Close(Waiting::iterator at, std::string_view why) {
    if ((*at)->HandshakeUnderWay()) {
        LogFailedHandshake(**at, why);
    }
    Forget(at);
}

void ServiceServer::Impl::LogFailedHandshake(const ClientConnection& connection,
                                             std::string_view why) {
    const SteadyTime now = std::chrono::steady_clock::now();
    LogHeldBackHandshakes(now);
    if (handshakeLog.Take(now)) {
        Log(connection.PeerAddress(), "-", "TLS handshake failed: " + std::string(why));
    }
}

void ServiceServer::Impl::LogHeldBackHandshakes(SteadyTime now) {
    if (const std::size_t heldBack = handshakeLog.TakeHeldBack(now); heldBack > 0) {
        Log("-", "-", std::to_string(heldBack) + " more failed TLS handshakes not logged");
    }
}

void ServiceServer::Impl::LimitHandshakes(int socket) {
    while (handshakes.size() > options.maxHandshakes && handshakes.front() != socket) {
        Close(waitingBySocket.at(handshakes.front()), "closed for a newer one, " +
                                                          std::to_string(options.maxHandshakes) +
                                                          " under way at once");
    }
}

void ServiceServer::Impl::GiveBackMemory(SteadyTime now) {
    // A handshake holds OpenSSL's record and message buffers, the largest
    // blocks the acceptor takes. Freed by the hundred, they leave the heap
    // with free pages between the blocks still in use, which glibc keeps
    // (the more so under the trim threshold serve sets): after a flood of
    // stalled handshakes the service would stay at its peak for good.
    if (!handshakes.empty() || handshakePeak < kTrimAfterHandshakes ||
        now - trimmedAt < kTrimInterval) {
        return;
    }
    handshakePeak = 0;
    trimmedAt = now;
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

void ServiceServer::Impl::Refuse(Waiting::iterator at, int status, std::string_view reason) {
    ClientConnection& connection = **at;
    connection.SendNow(ShortAnswer(status, reason));
    Log(connection.PeerAddress(), std::to_string(status), reason);
    // Closing while unread bytes remain resets the connection, and the reset
    // may overtake the answer: take in what has arrived first, a bounded
    // amount, so that a client that sent its whole head at once reads why.
    ::shutdown(connection.Socket(), SHUT_WR);
    char discard[16 * 1024];
    for (int i = 0; i < kRefusalDrainReads; ++i) {
        if (::recv(connection.Socket(), discard, sizeof discard, MSG_DONTWAIT) <= 0) {
            break;
        }
    }
    Forget(at);
}

void ServiceServer::Impl::Advance(Waiting::iterator at, SteadyTime now, std::uint32_t events) {
    ClientConnection& connection = **at;
    if (connection.HasUnsentOutput()) {
        SendRest(at, now);
        return;
    }
    // A read that ends short does not go on to see a reset that came after
    // the request: the event says so. What a handshake received is read all
    // the same: an alert the client sent before it went says why it failed.
    const bool wasHandshaking = connection.HandshakeUnderWay();
    const bool broken = (events & (EPOLLERR | EPOLLHUP)) != 0;
    ReceiveState state = ReceiveState::Broken;
    if (!broken || wasHandshaking) {
        state = connection.ReceiveAvailable(options.headLimits.maxBytes);
    }
    if (broken) {
        state = ReceiveState::Broken;
    }
    if (connection.HandshakeUnderWay() && !wasHandshaking) {
        connection.handshakeEntry = handshakes.insert(handshakes.end(), connection.Socket());
        handshakePeak = std::max(handshakePeak, handshakes.size());
    } else if (wasHandshaking && !connection.HandshakeUnderWay()) {
        handshakes.erase(connection.handshakeEntry);
    }
    const HeadScan scan = connection.Scanner().Scan(connection.Buffer());
    // A client may close its sending side right after its request and still
    // read the answer; only without a whole head is a closed side the end.
    // A broken connection could take no answer, which would be charged all
    // the same.
    if (state == ReceiveState::Broken ||
        (state == ReceiveState::Closed && scan.state != HeadState::Complete)) {
        const std::string& failure = connection.HandshakeFailure();
        Close(at, failure.empty() ? "the connection broke" : failure);
        return;
    }
    if (state == ReceiveState::Closed) {
        connection.peerFinished = true;
    }
    switch (scan.state) {
        case HeadState::Incomplete:
            if (!Arm(connection.Socket(),
                     state == ReceiveState::WaitWritable ? EPOLLOUT : EPOLLIN)) {
                Forget(at);
            } else if (connection.HandshakeUnderWay()) {
                LimitHandshakes(connection.Socket());
            }
            return;
        case HeadState::TooLarge:
            Refuse(at, 431, "Request Header Fields Too Large");
            return;
        case HeadState::UriTooLong:
            Refuse(at, 414, "URI Too Long");
            return;
        case HeadState::Malformed:
            Refuse(at, 400, "Bad Request");
            return;
        case HeadState::Complete:
            break;
    }
    // Disarmed by the event that brought it here, or never armed again
    // since its worker gave it back.
    const int fd = connection.Socket();
    std::unique_ptr<ClientConnection> ready = std::move(*at);
    waitingBySocket.erase(fd);
    waiting.erase(at);
    ready->readyAt = now;
    ready->endsWithAnswer = scan.announcesBody;
    ready->headLength = scan.length;
    std::unique_ptr<ClientConnection> refused = queue.Push(std::move(ready));
    if (refused) {
        refused->SendNow(ShortAnswer(503, "Service Unavailable"));
        Log(refused->PeerAddress(), "503", "queue full");
    }
}

void ServiceServer::Impl::SendRest(Waiting::iterator at, SteadyTime now) {
    ClientConnection& connection = **at;
    const int fd = connection.Socket();
    switch (connection.SendMore()) {
        case SendState::Broken:
            Forget(at);
            return;
        case SendState::WaitWritable:
            if (!Arm(fd, EPOLLOUT)) {
                Forget(at);
            }
            return;
        case SendState::WaitReadable:
            if (!Arm(fd, EPOLLIN)) {
                Forget(at);
            }
            return;
        case SendState::Done:
            break;
    }
    if (connection.endsWithOutput) {
        Forget(at);
        return;
    }
    // The answer is out: the next head is due from now.
    std::unique_ptr<ClientConnection> sent = std::move(*at);
    waitingBySocket.erase(fd);
    waiting.erase(at);
    const auto next = Keep(std::move(sent), now, options.headTimeout);
    if ((*next)->HasBufferedInput()) {
        Advance(next, now);
    } else if (!Arm(fd, EPOLLIN)) {
        Forget(next);
    }
}

void ServiceServer::Impl::TakeReturned(SteadyTime now) {
    std::vector<std::unique_ptr<ClientConnection>> back;
    {
        const std::lock_guard lock(returnedMutex);
        back.swap(returned);
    }
    for (auto& connection : back) {
        if (waiting.size() >= options.maxWaiting) {
            Close(Evictable(), kClosedForAnother);
        }
        // Bytes of a next request may already be buffered, here or in TLS;
        // those raise no event. A connection with an answer still to send
        // was armed for that by its worker, and has the write's time-out.
        const bool writing = connection->HasUnsentOutput();
        const bool buffered = connection->HasBufferedInput();
        const SteadyTime since = connection->returnedAt;
        const auto at = Keep(std::move(connection), since,
                             writing ? options.writeTimeout : options.headTimeout);
        if (buffered && !writing) {
            Advance(at, now);
        }
    }
}

void ServiceServer::Impl::ExpireWaiting(SteadyTime now) {
    while (!waiting.empty() && waiting.front()->headDeadline <= now) {
        Close(waiting.begin(), "not complete in time");
    }
}

int ServiceServer::Impl::NextWakeMs(SteadyTime now) const {
    if (waiting.empty()) {
        return kLoopSliceMs;
    }
    const auto untilDeadline =
        std::chrono::duration_cast<std::chrono::milliseconds>(waiting.front()->headDeadline - now)
            .count() +
        1;
    return static_cast<int>(std::clamp<long long>(untilDeadline, 0, kLoopSliceMs));
}

void ServiceServer::Impl::Work() {
    while (auto connection = queue.Pop()) {
        const auto waited = std::chrono::steady_clock::now() - connection->readyAt;
        if (waited > options.queueTimeout) {
            // The client has given up; an answer now would only be charged.
            Log(connection->PeerAddress(), "-",
                "dropped after " +
                    std::to_string(
                        std::chrono::duration_cast<std::chrono::seconds>(waited).count()) +
                    " s in the queue");
            continue;
        }
        Answer(std::move(connection));
    }
}

void ServiceServer::Impl::Answer(std::unique_ptr<ClientConnection> connection) {
    const bool last =
        ++connection->answered >= options.maxRequestsPerConnection || connection->endsWithAnswer;
    const std::size_t headLength = connection->headLength;
    const Reply reply = Route(std::string_view(connection->Buffer()).substr(0, headLength),
                              connection->PeerAddress(), stopping.load() || last);
    Log(reply.address.empty() ? "-" : reply.address, std::to_string(reply.answer.status),
        reply.outcome);
    const SendState sent = connection->Send(AnswerText(reply.answer));
    if (sent == SendState::Broken || stopping) {
        return;
    }
    connection->Buffer().erase(0, headLength);
    connection->Scanner().Reset();
    // A client that has finished sending gets the answers to what it sent,
    // and then the end of the connection.
    connection->endsWithOutput = reply.endsConnection || last ||
                                 (connection->peerFinished && !connection->HasBufferedInput());
    const bool writing = connection->HasUnsentOutput();
    if (connection->endsWithOutput && !writing) {
        return;
    }
    connection->returnedAt = std::chrono::steady_clock::now();
    const int fd = connection->Socket();
    const bool buffered = connection->HasBufferedInput();
    {
        const std::lock_guard lock(returnedMutex);
        returned.push_back(std::move(connection));
    }
    // What the socket did not take, the acceptor sends as the client reads:
    // a client that reads slowly or not at all holds no worker. Otherwise
    // the client has usually sent nothing more yet: the socket is armed
    // again from here, and the acceptor adopts the connection when its next
    // request arrives (or on its next turn, for the time-out), without a
    // wake-up per answer. Bytes already here would raise no event.
    if (writing) {
        if (!Arm(fd, sent == SendState::WaitReadable ? EPOLLIN : EPOLLOUT)) {
            Wake();
        }
    } else if (buffered || !Arm(fd, EPOLLIN)) {
        Wake();
    }
}

int DefaultServerThreads() {
    return std::max(4, 2 * static_cast<int>(std::thread::hardware_concurrency()));
}

ServiceServer::ServiceServer(RequestHandler& handler, std::ostream* log, ServerOptions options)
    : m_impl(std::make_unique<Impl>(handler, log, std::move(options))) {
    ServerOptions& o = m_impl->options;
    if (o.threads <= 0) {
        o.threads = DefaultServerThreads();
    }
    o.maxHandshakes = std::max<std::size_t>(o.maxHandshakes, 1);
    // Each waiting connection is a descriptor; keep some for the database and
    // for the workers' connections.
    const std::size_t files = OpenFilesAllowed();
    const std::size_t reserve = static_cast<std::size_t>(kFileDescriptorReserve) + o.maxQueued +
                                static_cast<std::size_t>(o.threads);
    if (files != SIZE_MAX) {
        o.maxWaiting =
            std::min(o.maxWaiting, files > reserve + kMinWaiting ? files - reserve : kMinWaiting);
    }
    m_impl->keepAlive =
        "timeout=" +
        std::to_string(std::max<long long>(
            1, std::chrono::duration_cast<std::chrono::seconds>(o.headTimeout).count())) +
        ", max=" + std::to_string(o.maxRequestsPerConnection);
    m_impl->poller = ::epoll_create1(EPOLL_CLOEXEC);
    m_impl->wakeEvent = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

ServiceServer::~ServiceServer() {
    Stop();
}

std::optional<int> ServiceServer::Bind(const std::string& address, int port) {
    Impl& impl = *m_impl;
    impl.bindError.clear();
    if (!impl.options.tlsCertificate.empty() || !impl.options.tlsKey.empty()) {
        impl.tls =
            TlsContext::FromFiles(impl.options.tlsCertificate, impl.options.tlsKey, impl.bindError);
        if (!impl.tls) {
            return std::nullopt;
        }
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (::getaddrinfo(address.c_str(), service.c_str(), &hints, &found) != 0 || found == nullptr) {
        impl.bindError = "no numeric address: " + address;
        return std::nullopt;
    }
    const int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    // SO_REUSEADDR allows a quick restart; without SO_REUSEPORT a second
    // service on the same port is an error instead of taking half the
    // requests.
    const int yes = 1;
    const bool bound = fd >= 0 &&
                       ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) == 0 &&
                       ::bind(fd, found->ai_addr, found->ai_addrlen) == 0 &&
                       ::listen(fd, impl.options.listenBacklog) == 0;
    ::freeaddrinfo(found);
    if (!bound) {
        impl.bindError =
            "cannot listen on " + address + ":" + service + ": " + std::strerror(errno);
        if (fd >= 0) {
            ::close(fd);
        }
        return std::nullopt;
    }
    sockaddr_storage local{};
    socklen_t length = sizeof local;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
    int boundPort = 0;
    SocketAddressText(local, boundPort);
    impl.listenSocket = fd;
    return boundPort;
}

const std::string& ServiceServer::BindError() const {
    return m_impl->bindError;
}

bool ServiceServer::Listen() {
    Impl& impl = *m_impl;
    if (impl.listenSocket < 0 || impl.poller < 0 || impl.wakeEvent < 0) {
        return false;
    }
    for (const int fd : {impl.listenSocket, impl.wakeEvent}) {
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = fd;
        ::epoll_ctl(impl.poller, EPOLL_CTL_ADD, fd, &event);
    }
    std::vector<std::thread> workers;
    for (int i = 0; i < impl.options.threads; ++i) {
        workers.emplace_back([&impl] { impl.Work(); });
    }
    impl.running = true;
    epoll_event events[kMaxEvents];
    while (!impl.stopping) {
        const int ready = ::epoll_wait(impl.poller, events, kMaxEvents,
                                       impl.NextWakeMs(std::chrono::steady_clock::now()));
        const SteadyTime now = std::chrono::steady_clock::now();
        for (int i = 0; i < ready && !impl.stopping; ++i) {
            const int fd = events[i].data.fd;
            if (fd == impl.listenSocket) {
                impl.AcceptAll();
            } else if (fd == impl.wakeEvent) {
                // What woke it is taken in below.
                std::uint64_t count = 0;
                (void)::read(impl.wakeEvent, &count, sizeof count);
            } else {
                auto at = impl.waitingBySocket.find(fd);
                if (at == impl.waitingBySocket.end()) {
                    // A connection a worker gave back and armed again.
                    impl.TakeReturned(now);
                    at = impl.waitingBySocket.find(fd);
                }
                if (at != impl.waitingBySocket.end()) {
                    impl.Advance(at->second, now, events[i].events);
                }
            }
        }
        impl.TakeReturned(now);
        impl.ExpireWaiting(now);
        impl.LogHeldBackHandshakes(now);
        impl.GiveBackMemory(now);
    }
    impl.queue.Close();
    for (std::thread& worker : workers) {
        worker.join();
    }
    impl.LogHeldBackHandshakes(SteadyTime::max());
    impl.handshakes.clear();
    impl.waitingBySocket.clear();
    impl.waiting.clear();
    impl.returned.clear();
    impl.running = false;
    return true;
}

void ServiceServer::Stop() {
    m_impl->stopping = true;
    m_impl->Wake();
}

bool ServiceServer::WaitUntilRunning(std::chrono::milliseconds timeout) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!m_impl->running) {
        if (m_impl->stopping || std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

}  // namespace verode::service
