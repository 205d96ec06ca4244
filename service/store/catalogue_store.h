#pragma once

// Everything the service keeps, in one SQLite file: the four record
// databases and their records, accounts, usage reports and the daily counts
// of anonymous use. One CatalogueStore is one connection and is used by one
// thread at a time; the server keeps a StorePool of them. Whatever must not
// be lost under concurrent requests (the allowance, the anonymous count) is
// changed by a single conditional UPDATE, so that two connections, or the
// server and an administration command, cannot both spend the same unit.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/isbn_keys.h"
#include "store/sqlite_connection.h"

namespace verode::service {

inline constexpr int kDatabaseCount = 4;
// The client parses allowances as 32-bit integers.
inline constexpr std::int64_t kMaxAllowance = 2147483647;

struct DatabaseInfo {
    int number = 0;
    std::string name;  // GBK
    bool opacFallback = true;
    std::int64_t recordCount = 0;
};

struct Account {
    std::string code;  // GBK
    std::string passwordHash;
    std::string name;        // GBK
    std::string validUntil;  // "yyyy-mm-dd", the last day of use
    std::int64_t allowance = 0;
    bool barred = false;
    std::string createdAt;
};

// What an administrator changes; absent fields stay as they are.
struct AccountChange {
    std::optional<std::string> passwordHash;
    std::optional<std::string> name;
    std::optional<std::string> validUntil;
    std::optional<std::int64_t> allowance;     // set to
    std::optional<std::int64_t> addAllowance;  // then add (may be negative)
    std::optional<bool> barred;
};

enum class AccountUpdate { Updated, NoSuchAccount, AllowanceOutOfRange };

struct UsageReport {
    std::int64_t id = 0;
    std::string code;  // GBK, as the client sent it
    std::int64_t n1 = 0;
    std::int64_t n2 = 0;
    std::int64_t n3 = 0;
    std::string receivedAt;
    std::string address;
};

struct RecordLookup {
    std::vector<std::string> records;  // in import order
    int database = 0;                  // the one that answered; 0 when none held it
    bool opacFallback = true;          // when none held it: may the client search the OPAC
};

enum class AddRecordResult { Added, AlreadyHeld };

class CatalogueStore {
public:
    enum class OpenMode { Existing, Create };

    // Existing: the file must exist and be a catalogue database. Create: the
    // file is created when missing; call Initialise() next.
    CatalogueStore(const std::string& path, OpenMode mode, int busyTimeoutMs = 5000);

    // Creates the tables and the four databases with their names; false when
    // the file is a catalogue database already.
    bool Initialise();

    std::vector<DatabaseInfo> ListDatabases();
    bool SetOpacFallback(int database, bool allowed);

    // Files `record` in `database` under each of `isbns`. The same bytes
    // twice in one database are held once.
    AddRecordResult AddRecord(int database, std::string_view record,
                              const std::vector<IsbnKeys>& isbns, std::string_view importedAt);
    // `database` 1-4, or 0 for all in their order, the first that holds the ISBN.
    RecordLookup FindRecords(int database, const IsbnKeys& keys);

    bool AddAccount(const Account& account);  // false when the code is taken
    std::optional<Account> FindAccount(std::string_view code);
    std::vector<Account> ListAccounts();
    AccountUpdate UpdateAccount(std::string_view code, const AccountChange& change);

    // Takes one unit of the allowance of an account that is not barred and
    // whose validity includes `today`; the remaining allowance, or nothing when
    // there was none to take.
    std::optional<std::int64_t> ConsumeAllowance(std::string_view code, std::string_view today);

    // Counts one anonymous answer with data for `address` on `today`, unless
    // `dailyLimit` have been counted already.
    bool ConsumeAnonymous(std::string_view address, std::string_view today,
                          std::int64_t dailyLimit);
    std::int64_t AnonymousUsed(std::string_view address, std::string_view today);
    void ForgetAnonymousUseBefore(std::string_view today);

    void AddReport(const UsageReport& report);
    std::vector<UsageReport> ListReports(std::int64_t limit);  // newest first

    Transaction BeginTransaction() { return Transaction(m_connection); }

private:
    Connection m_connection;
};

// Connections for the server's threads: a request borrows one and gives it
// back, so each connection serves one thread at a time.
class StorePool {
public:
    // Opens one connection at once, so that a missing or foreign file is
    // reported before the server starts.
    StorePool(std::string path, int busyTimeoutMs = 5000);

    class Lease {
    public:
        Lease(StorePool& pool, std::unique_ptr<CatalogueStore> store)
            : m_pool(pool), m_store(std::move(store)) {}
        ~Lease();
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        CatalogueStore* operator->() { return m_store.get(); }
        CatalogueStore& operator*() { return *m_store; }

    private:
        StorePool& m_pool;
        std::unique_ptr<CatalogueStore> m_store;
    };

    Lease Acquire();

private:
    std::string m_path;
    int m_busyTimeoutMs;
    std::mutex m_mutex;
    std::vector<std::unique_ptr<CatalogueStore>> m_idle;
};

// The four databases as the client lists them, names in UTF-8.
std::string_view DefaultDatabaseNameUtf8(int database);

}  // namespace verode::service
