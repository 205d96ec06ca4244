#pragma once

// Everything the service keeps: the four record databases and their records,
// accounts, usage reports, the daily counts of anonymous use and of reports,
// and the failed and the right logins. One CatalogueStore is one connection
// to a database (an SQLite file or a PostgreSQL server) and is used by one
// thread at a time; the server keeps a StorePool of them. Whatever must not
// be lost under concurrent requests (the allowance, the anonymous and report
// counts, the failed logins) is changed by a single conditional statement,
// so that two connections, two service instances, or the server and an
// administration command, cannot both spend the same unit. Failures throw StoreError, which
// the request handler and the commands turn into an answer or a message.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/isbn_keys.h"
#include "store/store_error.h"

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

// How many reports are kept a day: from one client address, and from all
// of them together.
struct ReportLimits {
    std::int64_t perAddress = 0;
    std::int64_t total = 0;
};

enum class ReportKept { Kept, AddressDayFull, DayFull };

// Who a failed login counts against: the client address, or the account
// code it tried.
enum class LoginSubject { Address, Account };

struct FailureWindow {
    std::int64_t seconds = 600;  // failures older than this are forgotten
    std::int64_t allowed = 10;   // failures within the window before the lock
};

// An account's logins from one client address.
struct LoginPair {
    std::string_view code;
    std::string_view address;
};

// The bounds on the slow password hashes that guesses may cost. A pair that
// gave the right password lately is trusted: neither its address nor its
// account being flooded with guesses keeps it from its own password, so
// that no one who merely knows a library's code can stop its work.
struct LoginLimits {
    FailureWindow address;          // unknown codes and wrong passwords from one address
    FailureWindow account;          // wrong passwords for one account, from anywhere
    FailureWindow pair;             // wrong passwords for one account from one address
    std::int64_t trustSeconds = 0;  // how long a right password keeps its pair trusted
};

// What the counts say about a login whose password would need the slow hash.
struct LoginStanding {
    bool addressLocked = false;
    bool accountLocked = false;
    bool pairLocked = false;
    bool pairTrusted = false;
    // Whether its password may be hashed now.
    bool MayCheck() const {
        return !pairLocked && (pairTrusted || (!addressLocked && !accountLocked));
    }
};

// How far a committed transaction is kept when the machine or the database
// server fails right after the commit. Lasting: always. Relaxed: the last
// commits (a fraction of a second) may be lost whole, never half, and never
// applied twice.
enum class Durability { Lasting, Relaxed };

// The unit an answer with records spends: of the account `code`, or of the
// anonymous day of `address` when the code is empty.
struct AnswerCharge {
    std::string_view code;
    std::string_view address;
    std::string_view today;
    std::int64_t anonymousDailyLimit = 0;
};

class CatalogueStore {
public:
    enum class OpenMode { Existing, Create };

    virtual ~CatalogueStore() = default;

    // Whether a connection kept between requests is still there: a database
    // server may have closed it (restarted, or told to end it) meanwhile.
    virtual bool StillConnected() { return true; }

    // Creates the tables and the four databases with their names; false when
    // the store holds a catalogue already.
    virtual bool Initialise() = 0;

    // Groups the calls up to Commit() into one transaction: all of them or
    // none, and none seen half done by another connection.
    virtual void Begin(Durability durability) = 0;
    virtual void Commit() = 0;
    virtual void Rollback() = 0;
    // A transaction inside the open one, undone alone: how several answers
    // share one commit, each still all or nothing.
    virtual void BeginNested() = 0;
    virtual void CommitNested() = 0;
    virtual void RollbackNested() = 0;

    virtual std::vector<DatabaseInfo> ListDatabases() = 0;
    virtual bool SetOpacFallback(int database, bool allowed) = 0;

    // Files `record` in `database` under each of `isbns`. The same bytes
    // twice in one database are held once.
    virtual AddRecordResult AddRecord(int database, std::string_view record,
                                      const std::vector<IsbnKeys>& isbns,
                                      std::string_view importedAt) = 0;
    // `database` 1-4, or 0 for all in their order, the first that holds the ISBN.
    virtual RecordLookup FindRecords(int database, const IsbnKeys& keys) = 0;
    // Removes every record of `database` filed under the ISBN; how many.
    virtual std::int64_t DeleteRecords(int database, const IsbnKeys& keys) = 0;

    virtual bool AddAccount(const Account& account) = 0;  // false when the code is taken
    virtual std::optional<Account> FindAccount(std::string_view code) = 0;
    virtual std::vector<Account> ListAccounts() = 0;
    // A new password ends the trust of the account's pairs, and so does
    // deleting the account.
    virtual AccountUpdate UpdateAccount(std::string_view code, const AccountChange& change) = 0;
    virtual bool DeleteAccount(std::string_view code) = 0;  // false when there was none

    // Takes one unit of the allowance of an account that is not barred and
    // whose validity includes `today`; the remaining allowance, or nothing when
    // there was none to take.
    virtual std::optional<std::int64_t> ConsumeAllowance(std::string_view code,
                                                         std::string_view today) = 0;

    // Counts one anonymous answer with data for `address` on `today`, unless
    // `dailyLimit` have been counted already.
    virtual bool ConsumeAnonymous(std::string_view address, std::string_view today,
                                  std::int64_t dailyLimit) = 0;
    virtual std::int64_t AnonymousUsed(std::string_view address, std::string_view today) = 0;
    // Spends the unit of an answer as the two above do; whether one was left.
    bool Charge(const AnswerCharge& charge);
    // The last step of an answer's transaction: Charge() and commit, also
    // when no unit was left (nothing was written then).
    virtual bool ChargeAndCommit(const AnswerCharge& charge);
    // Also forgets the report counts of those days.
    virtual void ForgetAnonymousUseBefore(std::string_view today) = 0;

    // Keeps the report unless the reports kept on `today` from its address,
    // or from all addresses, have reached their limit.
    virtual ReportKept AddReport(const UsageReport& report, std::string_view today,
                                 const ReportLimits& limits) = 0;
    virtual std::vector<UsageReport> ListReports(std::int64_t limit) = 0;  // newest first

    // Failed logins, counted in a window that starts with the first failure;
    // `now` in seconds. Locked: `allowed` failures within the window.
    virtual void CountLoginFailure(LoginSubject subject, std::string_view who, std::int64_t now,
                                   const FailureWindow& window) = 0;
    virtual bool LoginLocked(LoginSubject subject, std::string_view who, std::int64_t now,
                             const FailureWindow& window) = 0;
    // The address's, the account's and the pair's counts and the pair's
    // trust, asked at once: a database server answers in one round trip.
    virtual LoginStanding StandingOf(const LoginPair& pair, std::int64_t now,
                                     const LoginLimits& limits) = 0;
    // A wrong password: counts against the address, the account and the pair.
    virtual void CountWrongPassword(const LoginPair& pair, std::int64_t now,
                                    const LoginLimits& limits) = 0;
    // A right password: the pair's failures are forgotten and it is trusted
    // from `now`, unless `passwordHash` (what it was checked against) is no
    // longer the account's.
    virtual void NoteRightPassword(const LoginPair& pair, std::int64_t now,
                                   std::string_view passwordHash) = 0;
    // The address's or the account's failures; an account's pairs' too.
    virtual void ForgetLoginFailures(LoginSubject subject, std::string_view who) = 0;
    // Drops the failures of windows that started before `failuresBefore`,
    // and the trust of pairs last right before `trustedBefore`.
    virtual void ForgetLoginsBefore(std::int64_t failuresBefore, std::int64_t trustedBefore) = 0;

    // A consistent copy of the whole store in a new file, taken while the
    // store serves; an empty text, or why not.
    virtual std::string BackUp(const std::string& file) = 0;
};

// Begin() ... Commit(), rolled back unless committed; or, Nested, the same
// inside a transaction that is open already.
class StoreTransaction {
public:
    struct NestedTag {};
    static constexpr NestedTag Nested{};

    explicit StoreTransaction(CatalogueStore& store, Durability durability = Durability::Lasting)
        : m_store(store) {
        m_store.Begin(durability);
    }
    StoreTransaction(CatalogueStore& store, NestedTag) : m_store(store), m_nested(true) {
        m_store.BeginNested();
    }
    ~StoreTransaction();
    StoreTransaction(const StoreTransaction&) = delete;
    StoreTransaction& operator=(const StoreTransaction&) = delete;

    void Commit();
    bool ChargeAndCommit(const AnswerCharge& charge);
    // Undoes what was not committed, and says so when it could not: the
    // destructor can only stay silent.
    void RollBackUnlessDone();

private:
    CatalogueStore& m_store;
    bool m_nested = false;
    bool m_done = false;
};

// The four databases as the client lists them, names in UTF-8.
std::string_view DefaultDatabaseNameUtf8(int database);

// What a record is held once by: a SHA-256 of its bytes.
std::string RecordDigest(std::string_view record);

}  // namespace verode::service
