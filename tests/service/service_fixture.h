#pragma once

// A service database in a temporary folder, a server on 127.0.0.1 at a free
// port in front of it, and the clients the tests talk to it with.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "file_bytes.h"
#include "http/request_handler.h"
#include "http/service_server.h"
#include "store/calendar_date.h"
#include "store/catalogue_store.h"
#include "store/store_pool.h"

namespace verode::service::test {

// Cheap hashes: the slow default would make the tests crawl.
inline constexpr int kTestHashCost = 1;

// A settable clock for the handler: accounts expire and anonymous quotas
// renew as days pass.
class TestClock {
public:
    Clock AsClock();
    void SetDate(int year, int month, int day);
    void SetTime(int hour, int minute, int second);
    marc::LocalDateTime Now() const;

private:
    mutable std::mutex m_mutex;
    marc::LocalDateTime m_now{2027, 6, 15, 10, 30, 0};
};

class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    std::filesystem::path Path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// The process's zone (TZ, and PGTZ for the PostgreSQL sessions opened
// meanwhile) set for a test and put back after it.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone);
    ~ScopedTimeZone();
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    std::optional<std::string> m_tz;
    std::optional<std::string> m_pgtz;
};

using verode::test::FileBytes;
using verode::test::FixtureBytes;

enum class StoreKind { Sqlite, Postgres };

// For parameterised suites: "Sqlite", "Postgres".
std::string StoreKindName(StoreKind kind);

// An initialised store: a file in a temporary folder, or a new database on
// the test program's PostgreSQL cluster.
class TestDatabase {
public:
    explicit TestDatabase(StoreKind kind = StoreKind::Sqlite);
    // False when the kind of store cannot run here; SkipReason() says why.
    bool Ready() const { return !m_location.empty(); }
    std::string SkipReason() const { return m_skipReason; }
    // The file, or the PostgreSQL URI: what --db takes.
    std::string Path() const { return m_location; }
    std::filesystem::path Folder() const { return m_folder.Path(); }
    std::unique_ptr<CatalogueStore> Open() const;

    // Texts in GBK.
    void AddAccount(std::string_view code, std::string_view password, std::string_view name,
                    std::string_view validUntil, std::int64_t allowance, bool barred = false) const;
    // Builds a record for `isbnText` (as written in 010 $a) and files it.
    std::string AddBook(int database, std::string_view isbnText, std::string_view title) const;

    // Accounts, databases with their record counts and today's anonymous use
    // as one text, to show that a request changed none of them.
    std::string Snapshot() const;

private:
    TempFolder m_folder;
    std::string m_location;
    std::string m_skipReason;
};

// A suite run once for each kind of store, on a database of its own; skipped,
// with the reason, where that kind cannot run here. A suite with more to set
// up calls this SetUp() first and stops when IsSkipped().
class EveryStoreTest : public ::testing::TestWithParam<StoreKind> {
protected:
    void SetUp() override {
        if (!m_db.Ready()) {
            GTEST_SKIP() << m_db.SkipReason();
        }
    }

    TestDatabase m_db{GetParam()};
};

// An ISO 2709 record made by the tool's own builder, fixed date and time.
std::string BuildRecord(std::string_view isbnText, std::string_view title);
std::string BuildRecordFromLines(std::string_view fieldLines);

class RunningService {
public:
    // `busyTimeoutMs`: how long a statement waits for a lock or a database
    // server.
    RunningService(const std::string& databasePath, Clock clock,
                   HandlerOptions options = {"1.3", 20}, ServerOptions serverOptions = Small(),
                   std::ostream* log = nullptr, int busyTimeoutMs = 5000);

    // A few workers, as the tests need no more.
    static ServerOptions Small() {
        ServerOptions options;
        options.threads = 8;
        return options;
    }
    ~RunningService();
    RunningService(const RunningService&) = delete;
    RunningService& operator=(const RunningService&) = delete;

    int Port() const { return m_port; }
    std::string Host() const { return "127.0.0.1:" + std::to_string(m_port); }
    // "http://127.0.0.1:<port>/VeRode.asp?", as the client builds it.
    std::string BaseAddress() const;
    // How many slow password hashes its answers have cost so far.
    std::int64_t PasswordHashes() const { return m_handler.PasswordHashes(); }

private:
    StorePool m_stores;
    RequestHandler m_handler;
    ServiceServer m_server;
    int m_port = 0;
    std::thread m_thread;
};

// A port on 127.0.0.1 that was free a moment ago, for a server the test
// starts that cannot be given port 0.
int FreeLoopbackPort();

// The body of a GET through the tool's own fetch, empty on any failure.
std::string Fetch(std::string_view url);

// An account spent by a crowd: `clientsPerUrl` clients for each isbn request
// of `urls`, all at once, each asking until its answer is ZERO. Answers that
// are neither records nor ZERO are counted, and after ten of them every client
// stops, so that a broken service ends the test instead of hanging it.
struct Spending {
    int records = 0;
    int other = 0;
};
Spending SpendUntilZero(const std::vector<std::string>& urls, int clientsPerUrl);

// One GET written byte for byte on a socket, for targets no well-behaved
// client would send.
struct RawAnswer {
    int status = 0;    // 0 when no answer came
    std::string head;  // status line and headers
    std::string body;
};
// `from` is the loopback address the request leaves from (all of 127/8 is
// loopback), so that tests can be more than one client address.
RawAnswer RawGet(int port, std::string_view target, const char* from = "127.0.0.1");
// `request` exactly as given; the answer is read until the server closes.
RawAnswer RawSend(int port, std::string_view request, const char* from = "127.0.0.1");
// A connected socket (blocking, 10 s receive time-out), or -1.
int ConnectFrom(int port, const char* from = "127.0.0.1");
// A client with a small receive window and the segment size of a real
// network path, from 127.0.0.1: answers it leaves unread soon fill the
// service's socket. -1 when it could not connect.
int ConnectSlowReader(int port);

}  // namespace verode::service::test
