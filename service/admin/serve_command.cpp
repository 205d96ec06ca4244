/*
 * Runs the HTTP or HTTPS service until a stop is asked for or the listener ends by itself.
 * RunServe checks the options first and returns a usage error before any store or socket is
 * opened; then it adjusts the process, and builds the stores, the handler on them and the server
 * on the handler. Listening happens on a thread of its own, while the calling thread waits for the
 * stop. The stop signals have to be blocked before that thread starts, and the thread has to be
 * joined before the objects it uses go away.
 */
#include "admin/serve_command.h"

#include <malloc.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>

#include "http/client_address.h"
#include "http/request_handler.h"
#include "http/service_server.h"
#include "store/store_pool.h"
#include "verode/build_settings.h"

namespace verode::service {

// The defaults quoted here are plain text: the one for --bind is written out again in RunServe,
// and the two have to change together.
const std::string_view kServeHelp = R"(Usage: verode-service serve [options]

Answers the tool's requests on GET /VeRode.asp until SIGINT or SIGTERM.
  --db FILE              the service database
  --bind ADDRESS         address to listen on (default 127.0.0.1)
  --port N               port (default the port of the service host the
                         tool is built with)
  --client-version X.Y   newest version of the tool, the ver answer
                         (default this build's version)
  --anonymous-daily N    answers with records per day and client address
                         without login (default 20)
  --reports-daily N      usage reports kept per day and client address
                         (default 50)
  --reports-daily-total N
                         usage reports kept per day from all addresses
                         together (default 1000)
  --threads N            worker threads (default twice the cores, at least 4)
  --trusted-proxy ADDRESS[,ADDRESS...]
                         reverse proxies whose X-Forwarded-For names the
                         client (for quotas, login limits and reports);
                         from any other peer the header is ignored
  --tls-cert FILE        serve HTTPS with this PEM certificate chain
  --tls-key FILE         and this PEM private key (both or neither)
  --tls-handshakes N     TLS handshakes under way at once; one more closes
                         the one under way longest (default 256)
  --queue-timeout S      drop, unanswered and uncharged, a request that
                         waited longer than S seconds for a worker, as the
                         tool has given up on it (default 60)
  --quiet                no request log on standard error
)";

namespace {

// Digits, or digits on both sides of one point: "2" and "1.3" pass, while "1." and ".3" fail on an
// empty part. "1.2.3" is cut at its first point and fails because "2.3" is not all digits.
bool IsVersionText(std::string_view s) {
    const size_t point = s.find('.');
    const auto digits = [](std::string_view part) {
        return !part.empty() && part.find_first_not_of("0123456789") == std::string_view::npos;
    };
    return point == std::string_view::npos
               ? digits(s)
               : digits(s.substr(0, point)) && digits(s.substr(point + 1));
}

// The port of the tool's configured service host, so that a build's client
// and service meet without options.
int DefaultServicePort() {
    std::string_view host = build::kServiceHost;
    int port = 80;
    if (const size_t scheme = host.find("://"); scheme != std::string_view::npos) {
        port = host.substr(0, scheme) == "https" ? 443 : 80;
        host = host.substr(scheme + 3);
    }
    host = host.substr(0, host.find('/'));
    const size_t colon = host.rfind(':');
    // A "]" after the last colon means that the colon belongs to a bracketed IPv6 address: "[::1]"
    // names no port, "[::1]:8080" does. A port that does not parse or is out of range leaves the
    // scheme's.
    if (colon != std::string_view::npos && host.find(']', colon) == std::string_view::npos) {
        if (const auto parsed = text::parseInt(host.substr(colon + 1));
            parsed && *parsed > 0 && *parsed < 65536) {
            port = *parsed;
        }
    }
    return port;
}

// Every connection waiting for its request is an open file; the usual soft
// limit of 1024 would cap them far below what the server can hold.
void RaiseOpenFileLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        // A process may raise its soft limit up to the hard one without privileges. Should either
        // call fail, the old limit stays and the service starts all the same.
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// Blocks SIGINT and SIGTERM for the calling thread and the threads it starts,
// so that they are taken by sigtimedwait() and not by whichever thread the
// kernel picks.
class BlockedStopSignals {
public:
    BlockedStopSignals() {
        sigemptyset(&m_set);
        sigaddset(&m_set, SIGINT);
        sigaddset(&m_set, SIGTERM);
        // A new thread inherits the mask of the thread that creates it, so this object has to
        // exist before the threads it is meant to cover.
        pthread_sigmask(SIG_BLOCK, &m_set, &m_previous);
    }
    // The mask belongs to the calling thread alone, so the object has to be destroyed on the
    // thread that made it.
    ~BlockedStopSignals() { pthread_sigmask(SIG_SETMASK, &m_previous, nullptr); }
    BlockedStopSignals(const BlockedStopSignals&) = delete;
    BlockedStopSignals& operator=(const BlockedStopSignals&) = delete;

    // True when one of the two signals was taken; a timeout and an interrupted wait both give
    // false. The nanoseconds must stay below one second, hence the split: 1500 ms become 1 s and
    // 500000000 ns.
    bool WaitFor(std::chrono::milliseconds timeout) const {
        timespec wait{};
        wait.tv_sec = static_cast<time_t>(timeout.count() / 1000);
        wait.tv_nsec = static_cast<long>((timeout.count() % 1000) * 1000000);
        return sigtimedwait(&m_set, nullptr, &wait) > 0;
    }

private:
    sigset_t m_set{};
    sigset_t m_previous{};
};

// SQLite's writes take and give back a block larger than what a worker's
// heap otherwise holds, each on whichever worker holds the write lock. With
// glibc's default, every such free handed the heap's top back to the system
// and the next write took it again: a page-table flush on every processor
// per answer, a third of the throughput. The memory is kept instead; it is
// the same few blocks over and over.
void KeepFreedMemory() {
    // 32 << 20 is 33554432 bytes, or 32 MiB: the free top of the heap is handed back only when it
    // grows beyond that.
    constexpr int kTrimThreshold = 32 << 20;
    mallopt(M_TRIM_THRESHOLD, kTrimThreshold);
}

}  // namespace

std::string PlainHttpWarning(std::string_view bind, bool tls, bool behindProxy) {
    if (tls || behindProxy) {
        return {};
    }
    // Loopback traffic does not leave the machine, so it needs no warning. Bind text for which
    // CanonicalAddress gives nothing cannot pass this test and is warned about.
    const auto address = CanonicalAddress(bind);
    if (address && (address->starts_with("127.") || *address == "::1")) {
        return {};
    }
    return "warning: plain HTTP on " + std::string(bind) +
           ": the tool's passwords cross the network in clear text; give --tls-cert and "
           "--tls-key, or serve behind a TLS proxy named by --trusted-proxy\n";
}

std::string DatabaseModeWarning(const std::string& location) {
    struct stat file {};
    // 077 selects the permission bits of group and others: 0640 leaves 040 and warns, 0600 leaves
    // 0 and does not. A server location is ruled out before stat, and a file that stat cannot
    // examine gives no warning.
    if (IsServerLocation(location) || ::stat(location.c_str(), &file) != 0 ||
        (file.st_mode & 077) == 0) {
        return {};
    }
    // The mask 07777 allows at most four octal digits, such as 0644, so the text and its
    // terminator fit.
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(file.st_mode & 07777));
    return "warning: " + location + " has mode " + mode +
           ", open to users other than its owner, and holds the accounts and their password "
           "hashes: chmod 600 " +
           location + "\n";
}

int RunServe(Command& c) {
    HandlerOptions options;
    options.clientVersion = std::string(build::kVersion);
    if (const std::string* version = c.args.Value("client-version")) {
        if (!IsVersionText(*version)) {
            return c.Usage("--client-version must be a number such as 1.3", kServeHelp);
        }
        options.clientVersion = *version;
    }
    if (c.args.Has("anonymous-daily")) {
        const auto daily = ParseWhole(c.args.Value("anonymous-daily"), 0, kMaxAllowance);
        if (!daily) {
            return c.Usage("--anonymous-daily must be 0 or more", kServeHelp);
        }
        options.anonymousDailyLimit = *daily;
    }
    // The pointers let one loop check both options and write each result into its own field; the
    // flag also supplies the name in the message.
    for (const auto& [flag, limit] :
         {std::pair{"reports-daily", &options.reportDailyLimit},
          std::pair{"reports-daily-total", &options.reportDailyTotal}}) {
        if (c.args.Has(flag)) {
            const auto daily = ParseWhole(c.args.Value(flag), 0, kMaxAllowance);
            if (!daily) {
                return c.Usage("--" + std::string(flag) + " must be 0 or more", kServeHelp);
            }
            *limit = *daily;
        }
    }
    int port = DefaultServicePort();
    if (c.args.Has("port")) {
        // Port 0 leaves the choice to the system, so the line printed once the server runs shows
        // *bound instead of this value.
        const auto parsed = ParseWhole(c.args.Value("port"), 0, 65535);
        if (!parsed) {
            return c.Usage("--port must be 0 to 65535", kServeHelp);
        }
        port = static_cast<int>(*parsed);
    }
    int threads = DefaultServerThreads();
    if (c.args.Has("threads")) {
        const auto parsed = ParseWhole(c.args.Value("threads"), 1, 256);
        if (!parsed) {
            return c.Usage("--threads must be 1 to 256", kServeHelp);
        }
        threads = static_cast<int>(*parsed);
    }
    ServerOptions serverOptions;
    serverOptions.threads = threads;
    if (const std::string* proxies = c.args.Value("trusted-proxy")) {
        const auto trusted = ParseTrustedProxies(*proxies);
        if (!trusted) {
            return c.Usage("--trusted-proxy must be IP addresses separated by commas", kServeHelp);
        }
        serverOptions.trustedProxies = *trusted;
    }
    // True when just one of the two is given. Past this check --tls-cert stands for both, and the
    // key's value can be read without a test of its own.
    if (c.args.Has("tls-cert") != c.args.Has("tls-key")) {
        return c.Usage("--tls-cert and --tls-key go together", kServeHelp);
    }
    if (c.args.Has("tls-cert")) {
        serverOptions.tlsCertificate = *c.args.Value("tls-cert");
        serverOptions.tlsKey = *c.args.Value("tls-key");
    }
    if (c.args.Has("queue-timeout")) {
        const auto seconds = ParseWhole(c.args.Value("queue-timeout"), 1, 3600);
        if (!seconds) {
            return c.Usage("--queue-timeout must be 1 to 3600 seconds", kServeHelp);
        }
        serverOptions.queueTimeout = std::chrono::seconds(*seconds);
    }
    if (c.args.Has("tls-handshakes")) {
        const auto handshakes = ParseWhole(c.args.Value("tls-handshakes"), 1, 65536);
        if (!handshakes) {
            return c.Usage("--tls-handshakes must be 1 to 65536", kServeHelp);
        }
        serverOptions.maxHandshakes = static_cast<std::size_t>(*handshakes);
    }
    const std::string* bindValue = c.args.Value("bind");
    const std::string bind = bindValue != nullptr ? *bindValue : "127.0.0.1";

    RaiseOpenFileLimit();
    KeepFreedMemory();
    // Locals are destroyed in reverse order: the server goes before the handler it was given, and
    // the handler before the stores.
    StorePool stores(c.DatabaseFile());
    RequestHandler handler(stores, options, c.env.clock);
    ServiceServer server(handler, c.args.Has("quiet") ? nullptr : &c.env.err, serverOptions);
    // Has to precede the listener thread. In a thread with these signals unblocked, their default
    // action would end the process without Stop() or the join.
    const BlockedStopSignals signals;
    // Binding happens before the thread starts, so a failure can be returned here with nothing to
    // stop or join.
    const auto bound = server.Bind(bind, port);
    if (!bound) {
        return c.Fail(server.BindError());
    }
    // Written by the listener and read by the waiting thread, hence atomic. It is set whenever
    // Listen() returns, so the wait below also ends when no stop was asked for.
    std::atomic<bool> ended = false;
    std::thread listener([&] {
        server.Listen();
        ended = true;
    });
    if (server.WaitUntilRunning(std::chrono::seconds(10))) {
        c.env.out << "serving " << (serverOptions.tlsCertificate.empty() ? "http" : "https")
                  << "://" << bind << ":" << *bound << kServicePath << " from "
                  << ShownLocation(c.DatabaseFile()) << "\n"
                  << std::flush;
        c.env.err << PlainHttpWarning(bind, !serverOptions.tlsCertificate.empty(),
                                      !serverOptions.trustedProxies.empty())
                  << DatabaseModeWarning(c.DatabaseFile());
        // With a stopRequested callback, that is polled every 20 ms and signals are not waited
        // for. Otherwise WaitFor() is itself the pause, and the end of the listener is noticed
        // after about 200 ms at the latest.
        while (!ended) {
            if (c.env.stopRequested) {
                if (c.env.stopRequested()) {
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            } else if (signals.WaitFor(std::chrono::milliseconds(200))) {
                break;
            }
        }
        server.Stop();
    }
    // Destroying a thread that is still joinable would terminate the process. The lambda also
    // refers to server and ended, which have to outlive it.
    listener.join();
    c.env.out << "stopped\n";
    return kDone;
}

}  // namespace verode::service
