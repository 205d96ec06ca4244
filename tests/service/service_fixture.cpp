/*
 * Builds what the service tests run against and gives them ways to talk to it. A test makes a
 * TestDatabase, fills it through short-lived store handles, and hands its path to a
 * RunningService, which binds a port, listens on a thread of its own and takes its time from a
 * TestClock. Requests then come in through the tool's own fetch or through raw sockets, which can
 * choose their source address and send malformed bytes. Setup failures throw, while a raw request
 * that gets no usable answer yields status 0.
 */
#include "service_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "admin/record_import.h"
#include "marc/record_builder.h"
#include "net/page_fetch.h"
#include "net/service_protocol.h"
#include "postgres_server.h"
#include "store/open_store.h"
#include "store/password_hash.h"

namespace verode::service::test {

Clock TestClock::AsClock() {
    // The returned function keeps a pointer to this object, so the TestClock must outlive every
    // service it is given to. A later SetDate() or SetTime() shows at that function's next call.
    return [this] { return Now(); };
}

void TestClock::SetDate(int year, int month, int day) {
    // The test's thread sets the date while the service's threads may be reading it. SetDate() and
    // SetTime() lock separately, so a reader between the two calls sees the new date with the old
    // time.
    const std::lock_guard lock(m_mutex);
    m_now.year = year;
    m_now.month = month;
    m_now.day = day;
}

void TestClock::SetTime(int hour, int minute, int second) {
    const std::lock_guard lock(m_mutex);
    m_now.hour = hour;
    m_now.minute = minute;
    m_now.second = second;
}

marc::LocalDateTime TestClock::Now() const {
    const std::lock_guard lock(m_mutex);
    return m_now;
}

TempFolder::TempFolder() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "verode-service-XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in place, so it needs a writable buffer, and
    // m_path can be taken only afterwards.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("cannot create a temporary folder");
    }
    m_path = pattern;
}

TempFolder::~TempFolder() {
    // The overload with an error code does not report a failed removal by throwing, which in a
    // destructor would end the test program.
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

std::string StoreKindName(StoreKind kind) {
    return kind == StoreKind::Sqlite ? "Sqlite" : "Postgres";
}

namespace {

std::optional<std::string> Environment(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::nullopt : std::optional<std::string>(value);
}

void SetEnvironment(const char* name, const std::optional<std::string>& value) {
    if (value) {
        ::setenv(name, value->c_str(), 1);
    } else {
        ::unsetenv(name);
    }
}

}  // namespace

// The old values are saved in the initialiser list, before the body overwrites them. tzset() then
// makes the C library take up the new TZ.
ScopedTimeZone::ScopedTimeZone(const char* zone)
    : m_tz(Environment("TZ")), m_pgtz(Environment("PGTZ")) {
    ::setenv("TZ", zone, 1);
    ::setenv("PGTZ", zone, 1);
    ::tzset();
}

ScopedTimeZone::~ScopedTimeZone() {
    // A variable that was unset before is unset again, not left as an empty string, which is a
    // different setting for TZ.
    SetEnvironment("TZ", m_tz);
    SetEnvironment("PGTZ", m_pgtz);
    ::tzset();
}

TestDatabase::TestDatabase(StoreKind kind) {
    if (kind == StoreKind::Sqlite) {
        m_location = (m_folder.Path() / "service.db").string();
    } else if (PostgresServer* server = PostgresServer::Shared()) {
        m_location = server->NewDatabase();
    } else {
        // m_location stays empty here, which is what makes Ready() false; returning early also
        // skips initialising a store that does not exist.
        m_skipReason = PostgresServer::Unavailable();
        return;
    }
    // This handle lasts only for the statement. Later users each open the finished store by its
    // path.
    OpenCatalogueStore(m_location, CatalogueStore::OpenMode::Create)->Initialise();
}

std::unique_ptr<CatalogueStore> TestDatabase::Open() const {
    return OpenCatalogueStore(Path(), CatalogueStore::OpenMode::Existing);
}

void TestDatabase::AddAccount(std::string_view code, std::string_view password,
                              std::string_view name, std::string_view validUntil,
                              std::int64_t allowance, bool barred) const {
    Account account;
    account.code = std::string(code);
    account.passwordHash = HashPassword(password, kTestHashCost).value();
    account.name = std::string(name);
    account.validUntil = std::string(validUntil);
    account.allowance = allowance;
    account.barred = barred;
    account.createdAt = "2027-01-01T00:00:00+08:00";
    if (!Open()->AddAccount(account)) {
        throw std::runtime_error("account exists");
    }
}

std::string TestDatabase::AddBook(int database, std::string_view isbnText,
                                  std::string_view title) const {
    const std::string record = BuildRecord(isbnText, title);
    // The import must report exactly one record, or the test would go on without the book it is
    // about to ask for.
    const ImportReport report = ImportRecords(*Open(), database, record, "2027-01-01 00:00:00");
    if (report.imported != 1) {
        throw std::runtime_error("test book did not import");
    }
    return record;
}

std::string TestDatabase::Snapshot() const {
    auto store = Open();
    std::string dump;
    for (const Account& a : store->ListAccounts()) {
        dump += a.code + "|" + a.passwordHash + "|" + a.name + "|" + a.validUntil + "|" +
                std::to_string(a.allowance) + "|" + (a.barred ? "barred" : "open") + "\n";
    }
    for (const DatabaseInfo& d : store->ListDatabases()) {
        dump += std::to_string(d.number) + " " + std::to_string(d.recordCount) + " " +
                (d.opacFallback ? "opac" : "noopac") + "\n";
    }
    dump += "anonymous " + std::to_string(store->AnonymousUsed("127.0.0.1", "2027-06-15")) + "\n";
    return dump;
}

std::string BuildRecordFromLines(std::string_view fieldLines) {
    // With the clock fixed, the same field lines give the same record whenever the tests run.
    marc::RecordBuilder builder("VeRode", [] { return marc::LocalDateTime{2027, 1, 2, 3, 4, 5}; });
    return builder.BookDataToBookMarc(fieldLines);
}

std::string BuildRecord(std::string_view isbnText, std::string_view title) {
    // Each line is a three-character tag, two indicators and the subfields: "010  |a" is field 010
    // with blank indicators, "2001 |a" is field 200 with indicators 1 and blank.
    return BuildRecordFromLines("010  |a" + std::string(isbnText) + "\r\n2001 |a" +
                                std::string(title) + "\r\n");
}

RunningService::RunningService(const std::string& databasePath, Clock clock, HandlerOptions options,
                               ServerOptions serverOptions, std::ostream* log, int busyTimeoutMs)
    : m_stores(databasePath, busyTimeoutMs),
      m_handler(m_stores, std::move(options), std::move(clock)),
      m_server(m_handler, log, std::move(serverOptions)) {
    // Port 0 lets the system pick a free one, so test programs can run side by side. Binding comes
    // before the thread starts, so m_port is known and a failure can still be thrown from here.
    const auto port = m_server.Bind("127.0.0.1", 0);
    if (!port) {
        throw std::runtime_error("cannot serve on 127.0.0.1: " + m_server.BindError());
    }
    m_port = *port;
    m_thread = std::thread([this] { m_server.Listen(); });
    if (!m_server.WaitUntilRunning(std::chrono::seconds(5))) {
        // The destructor does not run when a constructor throws, so the thread is stopped and
        // joined here; destroying a joinable std::thread would terminate the program.
        m_server.Stop();
        m_thread.join();
        throw std::runtime_error("service did not start");
    }
}

RunningService::~RunningService() {
    // Listen() holds the thread until the server is stopped, so Stop() has to come before join().
    // Joining in the body ends the thread before the server, handler and stores it uses are
    // destroyed.
    m_server.Stop();
    m_thread.join();
}

std::string RunningService::BaseAddress() const {
    return net::ServiceBaseAddress(Host());
}

int FreeLoopbackPort() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t size = sizeof address;
    // Stays 0 when the address cannot be bound or read back.
    int port = 0;
    if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &size) == 0) {
        port = ntohs(address.sin_port);
    }
    ::close(s);
    return port;
}

std::string Fetch(std::string_view url) {
    net::FetchOptions options;
    options.connectTimeoutMs = 5000;
    options.totalTimeoutMs = 20000;
    return net::GetOneUrlBodyData(url, false, options);
}

Spending SpendUntilZero(const std::vector<std::string>& urls, int clientsPerUrl) {
    std::atomic<int> records = 0;
    std::atomic<int> other = 0;
    std::vector<std::thread> clients;
    for (const std::string& url : urls) {
        for (int c = 0; c < clientsPerUrl; ++c) {
            // The counters are captured by reference, which holds because every client is joined
            // before they go out of scope; the url is copied into each client.
            clients.emplace_back([&records, &other, url] {
                while (true) {
                    const net::IsbnOutcome outcome = net::ReadIsbnAnswer(Fetch(url)).outcome;
                    if (outcome == net::IsbnOutcome::Zero) {
                        return;
                    }
                    if (outcome == net::IsbnOutcome::Records) {
                        ++records;
                    } else if (++other > 10) {
                        return;
                    }
                }
            });
        }
    }
    for (std::thread& client : clients) {
        client.join();
    }
    return Spending{records, other};
}

namespace {

int Connect(int port, const char* from, bool smallWindow) {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    if (s < 0) {
        return -1;
    }
    if (smallWindow) {
        // Set before the connection is made, so that the service's side
        // learns them: its socket then fills as on a slow network path.
        const int window = 2048;
        const int segment = 536;
        ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, &window, sizeof window);
        ::setsockopt(s, IPPROTO_TCP, TCP_MAXSEG, &segment, sizeof segment);
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    timeval timeout{10, 0};
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    // The source port is left at 0 for the system to choose; only the address is fixed. Binding
    // before connecting is what makes the service see `from` as the client.
    sockaddr_in source{};
    source.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &source.sin_addr);
    if (::bind(s, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0 ||
        ::connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(s);
        return -1;
    }
    return s;
}

}  // namespace

int ConnectFrom(int port, const char* from) {
    return Connect(port, from, false);
}

int ConnectSlowReader(int port) {
    return Connect(port, "127.0.0.1", true);
}

RawAnswer RawSend(int port, std::string_view request, const char* from) {
    RawAnswer answer;
    const int s = ConnectFrom(port, from);
    if (s < 0) {
        return answer;
    }
    size_t sent = 0;
    while (sent < request.size()) {
        // A send may take only part of the request, hence the loop. MSG_NOSIGNAL turns a
        // connection closed by the server into an error return instead of a SIGPIPE that would
        // kill the test program.
        const ssize_t n = ::send(s, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            break;  // the server may refuse before reading all of a huge target
        }
        sent += static_cast<size_t>(n);
    }
    std::string response;
    char buffer[4096];
    while (true) {
        // Ends when the server closes, on an error, or after 10 seconds of silence. A request that
        // leaves the connection open therefore costs that whole wait.
        const ssize_t n = ::recv(s, buffer, sizeof buffer, 0);
        if (n <= 0) {
            break;
        }
        response.append(buffer, static_cast<size_t>(n));
    }
    ::close(s);
    const size_t headerEnd = response.find("\r\n\r\n");
    if (response.compare(0, 9, "HTTP/1.1 ") != 0 || headerEnd == std::string::npos) {
        return answer;
    }
    // "HTTP/1.1 " is nine characters, so the status code sits at 9 to 11. The head keeps the line
    // end of its last header (+2), and the body starts after the blank line (+4), with any
    // transfer coding left as received.
    answer.status = std::atoi(response.substr(9, 3).c_str());
    answer.head = response.substr(0, headerEnd + 2);
    answer.body = response.substr(headerEnd + 4);
    return answer;
}

RawAnswer RawGet(int port, std::string_view target, const char* from) {
    // "Connection: close" makes the server end the connection, which is how RawSend() knows the
    // answer is complete. The target goes in unescaped, so a test can send characters a client
    // would encode.
    return RawSend(
        port,
        "GET " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n",
        from);
}

}  // namespace verode::service::test
