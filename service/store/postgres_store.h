/*
 * Puts the catalogue store's interface on one PostgreSQL session: the transaction calls and the
 * data calls share a single connection member, so work between Begin and Commit or Rollback
 * belongs to one server transaction. Beside the connection, the object keeps only what it knows of
 * that transaction: whether one is open, and which databases' records lock it holds.
 */
#pragma once

// The catalogue in a PostgreSQL database: for several service instances on
// several machines, all answering from one store.

#include <bitset>
#include <chrono>
#include <string>

#include "store/catalogue_store.h"
#include "store/pg_connection.h"

namespace verode::service {

class PostgresStore final : public CatalogueStore {
public:
    // `uri` names an existing database. Existing: it must hold a catalogue
    // of this version. Create: call Initialise() next.
    // `waitLimit`: how long each round trip may wait for the server (none
    // when zero); see PgConnection.
    PostgresStore(const std::string& uri, OpenMode mode,
                  std::chrono::milliseconds waitLimit = std::chrono::milliseconds(0));

    bool Initialise() override;
    bool StillConnected() override { return m_connection.StillOpen(); }
    void Begin(Durability durability) override;
    void Commit() override;
    void Rollback() override;
    // PostgreSQL does not nest BEGIN: a second one inside a transaction only draws a warning, so
    // an inner unit takes a savepoint. After a failed statement the server refuses further ones
    // until a rollback, to a savepoint or of the whole transaction.
    void BeginNested() override;
    void CommitNested() override;
    void RollbackNested() override;

    std::vector<DatabaseInfo> ListDatabases() override;
    bool SetOpacFallback(int database, bool allowed) override;
    AddRecordResult AddRecord(int database, std::string_view record,
                              const std::vector<IsbnKeys>& isbns,
                              std::string_view importedAt) override;
    RecordLookup FindRecords(int database, const IsbnKeys& keys) override;
    std::int64_t DeleteRecords(int database, const IsbnKeys& keys) override;

    bool AddAccount(const Account& account) override;
    std::optional<Account> FindAccount(std::string_view code) override;
    std::vector<Account> ListAccounts() override;
    AccountUpdate UpdateAccount(std::string_view code, const AccountChange& change) override;
    bool DeleteAccount(std::string_view code) override;

    // Both arguments are string views, so the compiler accepts them swapped; the same holds for
    // `address` and `today` below.
    std::optional<std::int64_t> ConsumeAllowance(std::string_view code,
                                                 std::string_view today) override;
    bool ConsumeAnonymous(std::string_view address, std::string_view today,
                          std::int64_t dailyLimit) override;
    std::int64_t AnonymousUsed(std::string_view address, std::string_view today) override;
    bool ChargeAndCommit(const AnswerCharge& charge) override;
    void ForgetAnonymousUseBefore(std::string_view today) override;

    ReportKept AddReport(const UsageReport& report, std::string_view today,
                         const ReportLimits& limits) override;
    std::vector<UsageReport> ListReports(std::int64_t limit) override;

    void CountLoginFailure(LoginSubject subject, std::string_view who, std::int64_t now,
                           const FailureWindow& window) override;
    bool LoginLocked(LoginSubject subject, std::string_view who, std::int64_t now,
                     const FailureWindow& window) override;
    LoginStanding StandingOf(const LoginPair& pair, std::int64_t now,
                             const LoginLimits& limits) override;
    void CountWrongPassword(const LoginPair& pair, std::int64_t now,
                            const LoginLimits& limits) override;
    void NoteRightPassword(const LoginPair& pair, std::int64_t now,
                           std::string_view passwordHash) override;
    void ForgetLoginFailures(LoginSubject subject, std::string_view who) override;
    void ForgetLoginsBefore(std::int64_t failuresBefore, std::int64_t trustedBefore) override;

    std::string BackUp(const std::string& file) override;

private:
    std::string SchemaVersion();
    // PostgreSQL looks up an unqualified table in each schema of the search path in turn, but
    // creates one in the first schema that exists. With the path "a, b" and a catalogue in b, new
    // tables would land in a and hide those of b.
    std::string CatalogueFurtherOnSearchPath();
    void SerialiseRecordChanges(int database);
    void ForgetLoginPairs(std::string_view code);

    PgConnection m_connection;
    // The lock bits below mean something only while this is true; a bit outliving its transaction
    // would claim a lock no longer held. Their size is one over the count so that a database
    // number can be the index itself: with a count of 3, bits 0 to 3 exist and number 3 still
    // fits.
    bool m_inTransaction = false;
    // The databases whose records lock the open transaction holds.
    std::bitset<kDatabaseCount + 1> m_recordsLocked;
};

}  // namespace verode::service
