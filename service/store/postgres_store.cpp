#include "store/postgres_store.h"

#include "store/timestamp.h"
#include "text/codepage.h"

namespace verode::service {

namespace {

// Versions as in the SQLite store; PostgreSQL stores began at 2.
constexpr std::string_view kSchemaVersion = "4";

// The ISBN as a text column can hold it. Only its check character may be
// anything (a record's 010 may end in a character cut in half, or a NUL), and
// it is never looked up: the key and the prefix are. A byte that is no
// printable ASCII is kept as "?", as UTF-8 text allows no lone high byte and
// libpq's text parameters end at a NUL.
std::string StoredIsbn13(const IsbnKeys& keys) {
    std::string isbn13 = keys.isbn13;
    for (char& c : isbn13) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte > 0x7E) {
            c = '?';
        }
    }
    return isbn13;
}

// Version 3 keeps instants as timestamptz; version 2 kept the server's
// local time as text, which the upgrade reads in the session's time zone
// (the database server's, unless the connection sets another).
constexpr std::string_view kUpgradeFromVersion2 = R"(
    ALTER TABLE records ALTER COLUMN imported_at TYPE timestamptz USING imported_at::timestamptz;
    ALTER TABLE accounts ALTER COLUMN created_at TYPE timestamptz USING created_at::timestamptz;
    ALTER TABLE usage_reports ALTER COLUMN received_at TYPE timestamptz
        USING received_at::timestamptz;
    UPDATE meta SET value = '3' WHERE key = 'schema_version';
)";

// Tables that version 4 added to version 3: logins per account and address
// (failures as in login_failures; succeeded_at the last right password,
// NULL for none since the account got its password), and the day's reports
// from all addresses.
constexpr std::string_view kVersion4Tables = R"(
    CREATE TABLE login_pairs (
        code BYTEA NOT NULL,
        address BYTEA NOT NULL,
        failures BIGINT NOT NULL,
        window_start BIGINT NOT NULL,
        succeeded_at BIGINT,
        PRIMARY KEY (code, address));
    CREATE TABLE report_totals (
        day TEXT PRIMARY KEY,
        used BIGINT NOT NULL);
)";

// Whether the schema named by the SQL expression holds a catalogue's meta
// table: another program's table of that name holds no version of ours.
std::string HoldsCatalogueMeta(std::string_view schema) {
    return "(SELECT count(*) FROM information_schema.columns WHERE table_schema = " +
           std::string(schema) +
           " AND table_name = 'meta' AND column_name IN ('key', 'value')) = 2";
}

// Any fixed number: serialises two instances creating the schema at once.
constexpr std::string_view kSchemaLock = "SELECT pg_advisory_xact_lock(20140715)";
// Serialises the transactions that add or remove records of one database.
// Two imports of the same records in another order would each wait for a
// digest the other has just inserted, and the server would end one of them
// as a deadlock; SQLite writes one transaction at a time anyway.
std::string RecordsLock(int database) {
    return "SELECT pg_advisory_xact_lock(20140716, " + std::to_string(database) + ")";
}

constexpr std::string_view kSchema = R"(
    CREATE TABLE meta (
        key TEXT PRIMARY KEY,
        value TEXT NOT NULL);
    CREATE TABLE databases (
        number INTEGER PRIMARY KEY CHECK (number BETWEEN 1 AND 4),
        name BYTEA NOT NULL,
        opac_fallback BOOLEAN NOT NULL);
    CREATE TABLE records (
        id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
        db INTEGER NOT NULL REFERENCES databases(number),
        record BYTEA NOT NULL,
        digest BYTEA NOT NULL,
        imported_at TIMESTAMPTZ NOT NULL,
        UNIQUE (db, digest));
    CREATE TABLE record_isbns (
        record_id BIGINT NOT NULL REFERENCES records(id) ON DELETE CASCADE,
        isbn13 TEXT NOT NULL,
        key9 TEXT NOT NULL,
        PRIMARY KEY (record_id, isbn13));
    CREATE INDEX record_isbns_by_key9 ON record_isbns (key9);
    CREATE TABLE accounts (
        code BYTEA PRIMARY KEY,
        password_hash TEXT NOT NULL,
        name BYTEA NOT NULL,
        valid_until TEXT NOT NULL,
        allowance BIGINT NOT NULL CHECK (allowance BETWEEN 0 AND 2147483647),
        barred BOOLEAN NOT NULL,
        created_at TIMESTAMPTZ NOT NULL);
    CREATE TABLE usage_reports (
        id BIGINT GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
        code BYTEA NOT NULL,
        n1 BIGINT NOT NULL,
        n2 BIGINT NOT NULL,
        n3 BIGINT NOT NULL,
        received_at TIMESTAMPTZ NOT NULL,
        address TEXT NOT NULL);
    CREATE TABLE anonymous_use (
        address TEXT NOT NULL,
        day TEXT NOT NULL,
        used BIGINT NOT NULL,
        PRIMARY KEY (address, day));
    CREATE TABLE report_use (
        address TEXT NOT NULL,
        day TEXT NOT NULL,
        used BIGINT NOT NULL,
        PRIMARY KEY (address, day));
    CREATE TABLE login_failures (
        kind TEXT NOT NULL,
        who BYTEA NOT NULL,
        failures BIGINT NOT NULL,
        window_start BIGINT NOT NULL,
        PRIMARY KEY (kind, who));
)";

const std::string kAccountColumns =
    "code, password_hash, name, valid_until, allowance, barred::int, "
    "extract(epoch FROM created_at)::bigint";

Account AccountFromRow(const PgResult& rows, int row) {
    Account a;
    a.code = rows.Bytes(row, 0);
    a.passwordHash = rows.Text(row, 1);
    a.name = rows.Bytes(row, 2);
    a.validUntil = rows.Text(row, 3);
    a.allowance = rows.Int(row, 4);
    a.barred = rows.Int(row, 5) != 0;
    a.createdAt = TimestampTextOfSeconds(rows.Int(row, 6));
    return a;
}

// One statement each: the row lock makes a second instance's spend wait and
// then test the condition again on the new value.
const std::string kConsumeAllowance =
    "UPDATE accounts SET allowance = allowance - 1 "
    "WHERE code = $1 AND allowance > 0 AND NOT barred AND valid_until >= $2 "
    "RETURNING allowance";
const std::string kConsumeAnonymous =
    "INSERT INTO anonymous_use AS u (address, day, used) VALUES ($1, $2, 1) "
    "ON CONFLICT (address, day) DO UPDATE SET used = u.used + 1 "
    "WHERE u.used < $3::bigint RETURNING u.used";

// A statement that spends a unit, with its parameters.
struct Spend {
    const std::string& sql;
    PgParams params;
};

Spend AllowanceSpend(std::string_view code, std::string_view today) {
    return {kConsumeAllowance, PgParams().Bytes(code).Text(today)};
}

Spend AnonymousSpend(std::string_view address, std::string_view today, std::int64_t dailyLimit) {
    return {kConsumeAnonymous, PgParams().Text(address).Text(today).Int(dailyLimit)};
}

Spend SpendOf(const AnswerCharge& charge) {
    return charge.code.empty()
               ? AnonymousSpend(charge.address, charge.today, charge.anonymousDailyLimit)
               : AllowanceSpend(charge.code, charge.today);
}

std::string_view KindOf(LoginSubject subject) {
    return subject == LoginSubject::Address ? "a" : "c";
}

// BEGIN ... COMMIT on the connection, rolled back unless committed.
class PgTransaction {
public:
    explicit PgTransaction(PgConnection& connection) : m_connection(connection) {
        m_connection.Execute("BEGIN");
    }
    ~PgTransaction() {
        if (!m_done) {
            try {
                m_connection.Execute("ROLLBACK");
            } catch (const StoreError&) {
                // The server rolls back when the connection ends.
            }
        }
    }
    PgTransaction(const PgTransaction&) = delete;
    PgTransaction& operator=(const PgTransaction&) = delete;
    void Commit() {
        m_connection.Execute("COMMIT");
        m_done = true;
    }

private:
    PgConnection& m_connection;
    bool m_done = false;
};

}  // namespace

PostgresStore::PostgresStore(const std::string& uri, OpenMode mode,
                             std::chrono::milliseconds waitLimit)
    : m_connection(uri, waitLimit) {
    if (mode != OpenMode::Existing) {
        return;
    }
    std::string version = SchemaVersion();
    if (version == "2") {
        const PgConnection::UnlimitedWait schemaWork(m_connection);
        PgTransaction transaction(m_connection);
        m_connection.Execute(kSchemaLock);
        if (SchemaVersion() == "2") {  // another instance may have upgraded meanwhile
            m_connection.Execute(kUpgradeFromVersion2);
        }
        transaction.Commit();
        version = SchemaVersion();
    }
    if (version == "3") {
        const PgConnection::UnlimitedWait schemaWork(m_connection);
        PgTransaction transaction(m_connection);
        m_connection.Execute(kSchemaLock);
        if (SchemaVersion() == "3") {
            m_connection.Execute(kVersion4Tables);
            m_connection.Run("UPDATE meta SET value = $1 WHERE key = 'schema_version'",
                             PgParams().Text(kSchemaVersion));
        }
        transaction.Commit();
        version = SchemaVersion();
    }
    if (version.empty()) {
        const std::string further = CatalogueFurtherOnSearchPath();
        throw StoreError(further.empty()
                             ? "the PostgreSQL database holds no catalogue; create one with init"
                             : further);
    }
    if (version != kSchemaVersion) {
        throw StoreError("the PostgreSQL database holds a catalogue of version " + version +
                         ", which this program does not read");
    }
}

// A search_path changed to name another schema first hides the catalogue
// behind it: `init` there would make a second, empty catalogue that every
// library's login then meets. Why, when that is so; empty otherwise.
std::string PostgresStore::CatalogueFurtherOnSearchPath() {
    const PgResult found = m_connection.Run(
        "SELECT s, current_schema() FROM unnest(current_schemas(false)) AS s "
        "WHERE s <> current_schema() AND " +
        HoldsCatalogueMeta("s") + " LIMIT 1");
    if (found.Rows() == 0) {
        return {};
    }
    return "the catalogue is in schema " + found.Text(0, 0) + ", but search_path names schema " +
           found.Text(0, 1) + " first; set search_path to " + found.Text(0, 0) +
           " for this database or role";
}

std::string PostgresStore::SchemaVersion() {
    if (m_connection.Run("SELECT (" + HoldsCatalogueMeta("current_schema()") + ")::int")
            .Int(0, 0) == 0) {
        return {};
    }
    const PgResult version =
        m_connection.Run("SELECT value FROM meta WHERE key = 'schema_version'");
    return version.Rows() == 1 ? version.Text(0, 0) : std::string();
}

bool PostgresStore::Initialise() {
    const PgConnection::UnlimitedWait schemaWork(m_connection);
    PgTransaction transaction(m_connection);
    m_connection.Execute(kSchemaLock);
    if (!SchemaVersion().empty()) {
        return false;
    }
    if (const std::string further = CatalogueFurtherOnSearchPath(); !further.empty()) {
        throw StoreError(further);
    }
    // Someone else's tables: password hashes have no place beside them, and
    // a name of theirs may be one of ours. What an extension installed there
    // is the database's own (the indexes of its tables and the row types of
    // its functions are no members of it, hence tables and views only).
    if (m_connection
            .Run("SELECT count(*) FROM pg_class c "
                 "WHERE c.relnamespace = to_regnamespace(current_schema()) "
                 "AND c.relkind IN ('r', 'p', 'v', 'm', 'f') AND NOT EXISTS ("
                 "SELECT 1 FROM pg_depend d WHERE d.classid = 'pg_class'::regclass "
                 "AND d.objid = c.oid AND d.deptype = 'e')")
            .Int(0, 0) != 0) {
        throw StoreError("the PostgreSQL database holds tables of something else in schema " +
                         m_connection.Run("SELECT current_schema()").Text(0, 0) +
                         "; give a new, empty database");
    }
    m_connection.Execute(kSchema);
    m_connection.Execute(kVersion4Tables);
    m_connection.Run("INSERT INTO meta (key, value) VALUES ('schema_version', $1)",
                     PgParams().Text(kSchemaVersion));
    for (int number = 1; number <= kDatabaseCount; ++number) {
        m_connection.Run(
            "INSERT INTO databases (number, name, opac_fallback) VALUES ($1, $2, true)",
            PgParams().Int(number).Bytes(text::Utf8ToGbk(DefaultDatabaseNameUtf8(number))));
    }
    transaction.Commit();
    return true;
}

void PostgresStore::Begin(Durability durability) {
    // Relaxed is what an answer's spent unit gets, as on SQLite: the commit
    // does not wait for the WAL to reach the disk, so the one count row that
    // every anonymous answer of an address updates is not held locked for a
    // disk flush per answer. A crash of the machine or of the server can
    // lose the last few hundred milliseconds of spent units (answers given
    // free), never a unit spent twice and never a half transaction. Commands
    // that change accounts or records stay Lasting.
    //
    // Both go out with the transaction's first statement.
    m_connection.ExecuteWithNext("BEGIN");
    if (durability == Durability::Relaxed) {
        m_connection.ExecuteWithNext("SET LOCAL synchronous_commit TO off");
        // An answer's spend goes out together with its COMMIT. Waiting for a
        // row another session holds (an administrator's open transaction)
        // past the wait limit, the connection is given up, but the server
        // would still spend and commit once the row is free: for an answer
        // the tool never got. The server gives up first instead, and the
        // COMMIT behind the failed statement is never carried out.
        if (const auto limit = m_connection.WaitLimit(); limit.count() > 0) {
            m_connection.ExecuteWithNext("SET LOCAL lock_timeout = " +
                                         std::to_string(std::max<std::int64_t>(
                                             1, static_cast<std::int64_t>(limit.count()) * 4 / 5)));
        }
    }
    m_inTransaction = true;
    m_recordsLocked.reset();
}

// Outside a transaction each statement changes one record and holds nothing
// another waits for. Another import may hold the lock for a while: that is
// no server failing to answer, and the command waits its turn.
void PostgresStore::SerialiseRecordChanges(int database) {
    const auto bit = static_cast<std::size_t>(database);
    if (!m_inTransaction || bit >= m_recordsLocked.size() || m_recordsLocked.test(bit)) {
        return;
    }
    const PgConnection::UnlimitedWait turn(m_connection);
    m_connection.Execute(RecordsLock(database));
    m_recordsLocked.set(bit);
}

// A transaction none of whose statements reached the server has nothing to end.
void PostgresStore::Commit() {
    m_inTransaction = false;
    if (!m_connection.DropPending()) {
        m_connection.Execute("COMMIT");
    }
}

void PostgresStore::Rollback() {
    m_inTransaction = false;
    if (!m_connection.DropPending()) {
        m_connection.Execute("ROLLBACK");
    }
}

void PostgresStore::BeginNested() {
    m_connection.ExecuteWithNext("SAVEPOINT nested");
}

void PostgresStore::CommitNested() {
    m_connection.Execute("RELEASE SAVEPOINT nested");
}

void PostgresStore::RollbackNested() {
    m_connection.Execute("ROLLBACK TO SAVEPOINT nested; RELEASE SAVEPOINT nested");
}

std::vector<DatabaseInfo> PostgresStore::ListDatabases() {
    const PgResult rows = m_connection.Run(
        "SELECT number, name, opac_fallback::int, "
        "(SELECT count(*) FROM records WHERE records.db = databases.number) "
        "FROM databases ORDER BY number");
    std::vector<DatabaseInfo> result;
    for (int r = 0; r < rows.Rows(); ++r) {
        result.push_back(DatabaseInfo{static_cast<int>(rows.Int(r, 0)), rows.Bytes(r, 1),
                                      rows.Int(r, 2) != 0, rows.Int(r, 3)});
    }
    return result;
}

bool PostgresStore::SetOpacFallback(int database, bool allowed) {
    return m_connection
               .Run("UPDATE databases SET opac_fallback = ($2::int <> 0) WHERE number = $1",
                    PgParams().Int(database).Int(allowed ? 1 : 0))
               .Affected() == 1;
}

AddRecordResult PostgresStore::AddRecord(int database, std::string_view record,
                                         const std::vector<IsbnKeys>& isbns,
                                         std::string_view importedAt) {
    SerialiseRecordChanges(database);
    const PgResult inserted = m_connection.Run(
        "INSERT INTO records (db, record, digest, imported_at) VALUES ($1, $2, $3, "
        "$4::timestamptz) "
        "ON CONFLICT (db, digest) DO NOTHING RETURNING id",
        PgParams().Int(database).Bytes(record).Bytes(RecordDigest(record)).Text(importedAt));
    if (inserted.Rows() == 0) {
        return AddRecordResult::AlreadyHeld;
    }
    const std::int64_t id = inserted.Int(0, 0);
    for (const IsbnKeys& keys : isbns) {
        m_connection.Run(
            "INSERT INTO record_isbns (record_id, isbn13, key9) VALUES ($1, $2, $3) "
            "ON CONFLICT DO NOTHING",
            PgParams().Int(id).Text(StoredIsbn13(keys)).Text(keys.key9));
    }
    return AddRecordResult::Added;
}

RecordLookup PostgresStore::FindRecords(int database, const IsbnKeys& keys) {
    RecordLookup lookup;
    const int first = database == 0 ? 1 : database;
    const int last = database == 0 ? kDatabaseCount : database;
    // The key alone would also join 978 and 979 ISBNs with the same nine
    // digits, which are different books; the prefix has to agree as well.
    const PgResult rows = m_connection.Run(
        "SELECT db, record FROM records WHERE db BETWEEN $1 AND $2 AND id IN ("
        "SELECT record_id FROM record_isbns WHERE key9 = $3 AND substr(isbn13, 1, 3) = $4) "
        "ORDER BY db, id",
        PgParams().Int(first).Int(last).Text(keys.key9).Text(keys.Prefix()));
    for (int r = 0; r < rows.Rows(); ++r) {
        const int number = static_cast<int>(rows.Int(r, 0));
        if (lookup.database != 0 && number != lookup.database) {
            break;
        }
        lookup.database = number;
        lookup.records.push_back(rows.Bytes(r, 1));
    }
    if (lookup.records.empty()) {
        // For all databases together the OPAC may be searched when any of them
        // allows it.
        lookup.opacFallback = m_connection
                                  .Run(
                                      "SELECT coalesce(max(opac_fallback::int), 0) FROM databases "
                                      "WHERE number BETWEEN $1 AND $2",
                                      PgParams().Int(first).Int(last))
                                  .Int(0, 0) != 0;
    }
    return lookup;
}

std::int64_t PostgresStore::DeleteRecords(int database, const IsbnKeys& keys) {
    SerialiseRecordChanges(database);
    return m_connection
        .Run(
            "DELETE FROM records WHERE db = $1 AND id IN ("
            "SELECT record_id FROM record_isbns WHERE key9 = $2 AND substr(isbn13, 1, 3) = $3)",
            PgParams().Int(database).Text(keys.key9).Text(keys.Prefix()))
        .Affected();
}

bool PostgresStore::AddAccount(const Account& account) {
    return m_connection
               .Run(
                   "INSERT INTO accounts (code, password_hash, name, valid_until, allowance, "
                   "barred, created_at) VALUES ($1, $2, $3, $4, $5, ($6::int <> 0), "
                   "$7::timestamptz) "
                   "ON CONFLICT (code) DO NOTHING",
                   PgParams()
                       .Bytes(account.code)
                       .Text(account.passwordHash)
                       .Bytes(account.name)
                       .Text(account.validUntil)
                       .Int(account.allowance)
                       .Int(account.barred ? 1 : 0)
                       .Text(account.createdAt))
               .Affected() == 1;
}

std::optional<Account> PostgresStore::FindAccount(std::string_view code) {
    const PgResult rows = m_connection.Run(
        "SELECT " + kAccountColumns + " FROM accounts WHERE code = $1", PgParams().Bytes(code));
    if (rows.Rows() == 0) {
        return std::nullopt;
    }
    return AccountFromRow(rows, 0);
}

std::vector<Account> PostgresStore::ListAccounts() {
    const PgResult rows =
        m_connection.Run("SELECT " + kAccountColumns + " FROM accounts ORDER BY code");
    std::vector<Account> result;
    for (int r = 0; r < rows.Rows(); ++r) {
        result.push_back(AccountFromRow(rows, r));
    }
    return result;
}

AccountUpdate PostgresStore::UpdateAccount(std::string_view code, const AccountChange& change) {
    // The row stays locked until the commit: a decrement by a service
    // instance waits for it, so an added allowance is never computed from a
    // stale value.
    PgTransaction transaction(m_connection);
    const PgResult current = m_connection.Run(
        "SELECT allowance FROM accounts WHERE code = $1 FOR UPDATE", PgParams().Bytes(code));
    if (current.Rows() == 0) {
        return AccountUpdate::NoSuchAccount;
    }
    std::int64_t allowance = current.Int(0, 0);
    if (change.allowance) {
        allowance = *change.allowance;
    }
    if (change.addAllowance) {
        allowance += *change.addAllowance;
    }
    if (allowance < 0 || allowance > kMaxAllowance) {
        return AccountUpdate::AllowanceOutOfRange;
    }
    std::optional<std::int64_t> barred;
    if (change.barred) {
        barred = *change.barred ? 1 : 0;
    }
    m_connection.Run(
        "UPDATE accounts SET password_hash = coalesce($2::text, password_hash), "
        "name = coalesce($3::bytea, name), valid_until = coalesce($4::text, valid_until), "
        "allowance = $5, barred = coalesce($6::int <> 0, barred) WHERE code = $1",
        PgParams()
            .Bytes(code)
            .OptionalText(change.passwordHash)
            .OptionalBytes(change.name)
            .OptionalText(change.validUntil)
            .Int(allowance)
            .OptionalInt(barred));
    if (change.passwordHash) {
        ForgetLoginPairs(code);
    }
    transaction.Commit();
    return AccountUpdate::Updated;
}

bool PostgresStore::DeleteAccount(std::string_view code) {
    PgTransaction transaction(m_connection);
    const bool deleted =
        m_connection.Run("DELETE FROM accounts WHERE code = $1", PgParams().Bytes(code))
            .Affected() == 1;
    ForgetLoginPairs(code);
    transaction.Commit();
    return deleted;
}

void PostgresStore::ForgetLoginPairs(std::string_view code) {
    m_connection.Run("DELETE FROM login_pairs WHERE code = $1", PgParams().Bytes(code));
}

std::optional<std::int64_t> PostgresStore::ConsumeAllowance(std::string_view code,
                                                            std::string_view today) {
    const Spend spend = AllowanceSpend(code, today);
    const PgResult rows = m_connection.Run(spend.sql, spend.params);
    if (rows.Rows() == 0) {
        return std::nullopt;
    }
    return rows.Int(0, 0);
}

bool PostgresStore::ConsumeAnonymous(std::string_view address, std::string_view today,
                                     std::int64_t dailyLimit) {
    if (dailyLimit <= 0) {
        return false;
    }
    const Spend spend = AnonymousSpend(address, today, dailyLimit);
    return m_connection.Run(spend.sql, spend.params).Rows() == 1;
}

bool PostgresStore::ChargeAndCommit(const AnswerCharge& charge) {
    if (charge.code.empty() && charge.anonymousDailyLimit <= 0) {
        Commit();
        return false;
    }
    const Spend spend = SpendOf(charge);
    return m_connection.RunThenCommit(spend.sql, spend.params).Rows() == 1;
}

std::int64_t PostgresStore::AnonymousUsed(std::string_view address, std::string_view today) {
    const PgResult rows =
        m_connection.Run("SELECT used FROM anonymous_use WHERE address = $1 AND day = $2",
                         PgParams().Text(address).Text(today));
    return rows.Rows() == 0 ? 0 : rows.Int(0, 0);
}

void PostgresStore::ForgetAnonymousUseBefore(std::string_view today) {
    m_connection.Run("DELETE FROM anonymous_use WHERE day < $1", PgParams().Text(today));
    m_connection.Run("DELETE FROM report_use WHERE day < $1", PgParams().Text(today));
    m_connection.Run("DELETE FROM report_totals WHERE day < $1", PgParams().Text(today));
}

ReportKept PostgresStore::AddReport(const UsageReport& report, std::string_view today,
                                    const ReportLimits& limits) {
    if (limits.perAddress <= 0) {
        return ReportKept::AddressDayFull;
    }
    if (limits.total <= 0) {
        return ReportKept::DayFull;
    }
    PgTransaction transaction(m_connection);
    const PgResult counted = m_connection.Run(
        "INSERT INTO report_use AS u (address, day, used) VALUES ($1, $2, 1) "
        "ON CONFLICT (address, day) DO UPDATE SET used = u.used + 1 "
        "WHERE u.used < $3::bigint RETURNING u.used",
        PgParams().Text(report.address).Text(today).Int(limits.perAddress));
    if (counted.Rows() == 0) {
        return ReportKept::AddressDayFull;
    }
    // The address's count taken above goes back with the transaction when
    // the day is full. The day's row is the one every report updates, after
    // its address's, so two reports never wait for each other's rows in
    // opposite orders.
    if (m_connection
            .Run("INSERT INTO report_totals AS t (day, used) VALUES ($1, 1) "
                 "ON CONFLICT (day) DO UPDATE SET used = t.used + 1 "
                 "WHERE t.used < $2::bigint RETURNING t.used",
                 PgParams().Text(today).Int(limits.total))
            .Rows() == 0) {
        return ReportKept::DayFull;
    }
    m_connection.Run(
        "INSERT INTO usage_reports (code, n1, n2, n3, received_at, address) "
        "VALUES ($1, $2, $3, $4, $5::timestamptz, $6)",
        PgParams()
            .Bytes(report.code)
            .Int(report.n1)
            .Int(report.n2)
            .Int(report.n3)
            .Text(report.receivedAt)
            .Text(report.address));
    transaction.Commit();
    return ReportKept::Kept;
}

std::vector<UsageReport> PostgresStore::ListReports(std::int64_t limit) {
    const PgResult rows = m_connection.Run(
        "SELECT id, code, n1, n2, n3, extract(epoch FROM received_at)::bigint, address "
        "FROM usage_reports "
        "ORDER BY id DESC LIMIT $1",
        PgParams().Int(limit));
    std::vector<UsageReport> result;
    for (int r = 0; r < rows.Rows(); ++r) {
        result.push_back(UsageReport{rows.Int(r, 0), rows.Bytes(r, 1), rows.Int(r, 2),
                                     rows.Int(r, 3), rows.Int(r, 4),
                                     TimestampTextOfSeconds(rows.Int(r, 5)), rows.Text(r, 6)});
    }
    return result;
}

void PostgresStore::CountLoginFailure(LoginSubject subject, std::string_view who, std::int64_t now,
                                      const FailureWindow& window) {
    m_connection.Run(
        "INSERT INTO login_failures AS f (kind, who, failures, window_start) "
        "VALUES ($1, $2, 1, $3::bigint) ON CONFLICT (kind, who) DO UPDATE SET "
        "failures = CASE WHEN $3::bigint - f.window_start >= $4::bigint THEN 1 "
        "ELSE f.failures + 1 END, "
        "window_start = CASE WHEN $3::bigint - f.window_start >= $4::bigint THEN $3::bigint "
        "ELSE f.window_start END",
        PgParams().Text(KindOf(subject)).Bytes(who).Int(now).Int(window.seconds));
}

bool PostgresStore::LoginLocked(LoginSubject subject, std::string_view who, std::int64_t now,
                                const FailureWindow& window) {
    return m_connection
               .Run(
                   "SELECT count(*) FROM login_failures WHERE kind = $1 AND who = $2 "
                   "AND failures >= $3::bigint AND $4::bigint - window_start < $5::bigint",
                   PgParams()
                       .Text(KindOf(subject))
                       .Bytes(who)
                       .Int(window.allowed)
                       .Int(now)
                       .Int(window.seconds))
               .Int(0, 0) > 0;
}

LoginStanding PostgresStore::StandingOf(const LoginPair& pair, std::int64_t now,
                                        const LoginLimits& limits) {
    const PgResult row = m_connection.Run(
        "SELECT "
        "(SELECT count(*) FROM login_failures WHERE kind = $1 AND who = $2 "
        "AND failures >= $5::bigint AND $4::bigint - window_start < $6::bigint), "
        "(SELECT count(*) FROM login_failures WHERE kind = $3 AND who = $7 "
        "AND failures >= $8::bigint AND $4::bigint - window_start < $9::bigint), "
        "(SELECT count(*) FROM login_pairs WHERE code = $7 AND address = $2 "
        "AND failures >= $10::bigint AND $4::bigint - window_start < $11::bigint), "
        "(SELECT count(*) FROM login_pairs WHERE code = $7 AND address = $2 "
        "AND $4::bigint - succeeded_at < $12::bigint)",
        PgParams()
            .Text(KindOf(LoginSubject::Address))
            .Bytes(pair.address)
            .Text(KindOf(LoginSubject::Account))
            .Int(now)
            .Int(limits.address.allowed)
            .Int(limits.address.seconds)
            .Bytes(pair.code)
            .Int(limits.account.allowed)
            .Int(limits.account.seconds)
            .Int(limits.pair.allowed)
            .Int(limits.pair.seconds)
            .Int(limits.trustSeconds));
    LoginStanding standing;
    standing.addressLocked = row.Int(0, 0) > 0;
    standing.accountLocked = row.Int(0, 1) > 0;
    standing.pairLocked = row.Int(0, 2) > 0;
    standing.pairTrusted = row.Int(0, 3) > 0;
    return standing;
}

void PostgresStore::CountWrongPassword(const LoginPair& pair, std::int64_t now,
                                       const LoginLimits& limits) {
    CountLoginFailure(LoginSubject::Address, pair.address, now, limits.address);
    CountLoginFailure(LoginSubject::Account, pair.code, now, limits.account);
    m_connection.Run(
        "INSERT INTO login_pairs AS p (code, address, failures, window_start) "
        "VALUES ($1, $2, 1, $3::bigint) ON CONFLICT (code, address) DO UPDATE SET "
        "failures = CASE WHEN $3::bigint - p.window_start >= $4::bigint THEN 1 "
        "ELSE p.failures + 1 END, "
        "window_start = CASE WHEN $3::bigint - p.window_start >= $4::bigint THEN $3::bigint "
        "ELSE p.window_start END",
        PgParams().Bytes(pair.code).Bytes(pair.address).Int(now).Int(limits.pair.seconds));
}

void PostgresStore::NoteRightPassword(const LoginPair& pair, std::int64_t now,
                                      std::string_view passwordHash) {
    // Only while the hash is the account's: a check against a password
    // changed meanwhile must not trust the pair with the new one.
    m_connection.Run(
        "INSERT INTO login_pairs (code, address, failures, window_start, succeeded_at) "
        "SELECT $1::bytea, $2::bytea, 0, 0, $3::bigint FROM accounts "
        "WHERE code = $1::bytea AND password_hash = $4::text "
        "ON CONFLICT (code, address) DO UPDATE SET "
        "failures = 0, window_start = 0, succeeded_at = excluded.succeeded_at",
        PgParams().Bytes(pair.code).Bytes(pair.address).Int(now).Text(passwordHash));
}

void PostgresStore::ForgetLoginFailures(LoginSubject subject, std::string_view who) {
    m_connection.Run("DELETE FROM login_failures WHERE kind = $1 AND who = $2",
                     PgParams().Text(KindOf(subject)).Bytes(who));
    if (subject == LoginSubject::Account) {
        m_connection.Run("UPDATE login_pairs SET failures = 0, window_start = 0 WHERE code = $1",
                         PgParams().Bytes(who));
    }
}

void PostgresStore::ForgetLoginsBefore(std::int64_t failuresBefore, std::int64_t trustedBefore) {
    m_connection.Run("DELETE FROM login_failures WHERE window_start < $1::bigint",
                     PgParams().Int(failuresBefore));
    m_connection.Run(
        "DELETE FROM login_pairs WHERE window_start < $1::bigint "
        "AND (succeeded_at IS NULL OR succeeded_at < $2::bigint)",
        PgParams().Int(failuresBefore).Int(trustedBefore));
}

std::string PostgresStore::BackUp(const std::string&) {
    return "a PostgreSQL store is backed up with pg_dump (see service/README.md)";
}

}  // namespace verode::service
