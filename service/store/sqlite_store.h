#pragma once

// The catalogue in one SQLite file: the embedded store, for one machine.

#include <string>

#include "store/catalogue_store.h"
#include "store/sqlite_connection.h"

namespace verode::service {

class SqliteStore final : public CatalogueStore {
public:
    // Existing: the file must exist and be a catalogue database; one of an
    // older version is upgraded in place. Create: the file is created when
    // missing; call Initialise() next.
    SqliteStore(const std::string& path, OpenMode mode, int busyTimeoutMs = 5000);

    // The account codes of the catalogue in the file, of any version, read
    // without upgrading it; throws StoreError for a file that holds none.
    static std::vector<std::string> AccountCodesOf(const std::string& path);

    // For a connection that another copies the write-ahead log for (a
    // WalCheckpointer): its commits no longer do.
    void LeaveCheckpointsToOthers();

    bool Initialise() override;
    void Begin(Durability durability) override;
    void Commit() override;
    void Rollback() override;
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

    std::optional<std::int64_t> ConsumeAllowance(std::string_view code,
                                                 std::string_view today) override;
    bool ConsumeAnonymous(std::string_view address, std::string_view today,
                          std::int64_t dailyLimit) override;
    std::int64_t AnonymousUsed(std::string_view address, std::string_view today) override;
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
    void UpgradeFromVersion1();
    void UpgradeFromVersion2();
    void UpgradeFromVersion3();
    void ForgetLoginPairs(std::string_view code);

    std::string m_path;
    Connection m_connection;
};

}  // namespace verode::service
