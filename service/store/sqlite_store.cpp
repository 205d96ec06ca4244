/*
 * Keeps catalogue records, accounts, usage counts and login counts in one SQLite file, through the
 * single connection that the methods here share. Opening an existing file checks its schema
 * version and lifts it step by step to the current one; a file opened for creation gets its tables
 * from Initialise. Limits are tested and counted within single SQL statements, so that two
 * processes cannot both take the last unit; a missing RETURNING row means refusal. Some methods
 * open their own Transaction and must not be called between Begin and Commit, since SQLite does
 * not nest BEGIN. The others join whatever transaction the caller holds.
 */
#include "store/sqlite_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include "store/timestamp.h"
#include "text/codepage.h"

namespace verode::service {

namespace {

// 1: records unique by their bytes. 2: by a digest column; failed logins and
// daily report counts. 3: instants with their zone's offset. 4: logins per
// account and address; the day's reports from all addresses.
constexpr std::string_view kSchemaVersion = "4";

// The columns that hold instants, "yyyy-mm-ddThh:mm:ss+hh:mm" since version 3.
constexpr std::pair<std::string_view, std::string_view> kTimestampColumns[] = {
    {"records", "imported_at"},
    {"accounts", "created_at"},
    {"usage_reports", "received_at"},
};

// The name is a parameter because the upgrade from version 1 builds the table beside the old one
// and renames it afterwards. AddRecord names (db, digest) as its conflict target, so the UNIQUE
// clause has to stay on exactly these two columns. The same record may stand in two databases.
std::string RecordsTable(std::string_view name) {
    return "CREATE TABLE " + std::string(name) + R"( (
        id INTEGER PRIMARY KEY,
        db INTEGER NOT NULL REFERENCES databases(number),
        record BLOB NOT NULL,
        digest BLOB NOT NULL,
        imported_at TEXT NOT NULL,
        UNIQUE (db, digest)))";
}

// Tables that version 2 added to version 1.
constexpr std::string_view kVersion2Tables[] = {
    R"(CREATE TABLE report_use (
        address TEXT NOT NULL,
        day TEXT NOT NULL,
        used INTEGER NOT NULL,
        PRIMARY KEY (address, day)) WITHOUT ROWID)",
    // kind: 'a' a client address, 'c' an account code.
    R"(CREATE TABLE login_failures (
        kind TEXT NOT NULL,
        who BLOB NOT NULL,
        failures INTEGER NOT NULL,
        window_start INTEGER NOT NULL,
        PRIMARY KEY (kind, who)) WITHOUT ROWID)",
};

// Tables that version 4 added to version 3.
constexpr std::string_view kVersion4Tables[] = {
    // Failures as in login_failures; succeeded_at: the last right password,
    // NULL for none since the pair's account got its password.
    R"(CREATE TABLE login_pairs (
        code BLOB NOT NULL,
        address BLOB NOT NULL,
        failures INTEGER NOT NULL,
        window_start INTEGER NOT NULL,
        succeeded_at INTEGER,
        PRIMARY KEY (code, address)) WITHOUT ROWID)",
    R"(CREATE TABLE report_totals (
        day TEXT PRIMARY KEY,
        used INTEGER NOT NULL) WITHOUT ROWID)",
};

// The tables a new file needs besides records and those of the two version lists, which Initialise
// adds. Here record_isbns refers to records before that table exists; SQLite accepts this and
// resolves the reference when rows are written.
constexpr std::string_view kSchema[] = {
    R"(CREATE TABLE meta (
        key TEXT PRIMARY KEY,
        value TEXT NOT NULL))",
    R"(CREATE TABLE databases (
        number INTEGER PRIMARY KEY CHECK (number BETWEEN 1 AND 4),
        name BLOB NOT NULL,
        opac_fallback INTEGER NOT NULL CHECK (opac_fallback IN (0, 1))))",
    // The ISBN-13 and the nine-digit key of every usable 010 $a of a record.
    R"(CREATE TABLE record_isbns (
        record_id INTEGER NOT NULL REFERENCES records(id) ON DELETE CASCADE,
        isbn13 BLOB NOT NULL,
        key9 BLOB NOT NULL,
        PRIMARY KEY (record_id, isbn13)) WITHOUT ROWID)",
    "CREATE INDEX record_isbns_by_key9 ON record_isbns (key9)",
    R"(CREATE TABLE accounts (
        code BLOB PRIMARY KEY,
        password_hash TEXT NOT NULL,
        name BLOB NOT NULL,
        valid_until TEXT NOT NULL,
        allowance INTEGER NOT NULL CHECK (allowance BETWEEN 0 AND 2147483647),
        barred INTEGER NOT NULL CHECK (barred IN (0, 1)),
        created_at TEXT NOT NULL))",
    R"(CREATE TABLE usage_reports (
        id INTEGER PRIMARY KEY,
        code BLOB NOT NULL,
        n1 INTEGER NOT NULL,
        n2 INTEGER NOT NULL,
        n3 INTEGER NOT NULL,
        received_at TEXT NOT NULL,
        address TEXT NOT NULL))",
    R"(CREATE TABLE anonymous_use (
        address TEXT NOT NULL,
        day TEXT NOT NULL,
        used INTEGER NOT NULL,
        PRIMARY KEY (address, day)) WITHOUT ROWID)",
};

// Reads by position, so the row must come from a select over kAccountColumns, and must be ready
// after a Step that returned true.
Account AccountFromRow(const Statement& row) {
    Account a;
    a.code = row.ColumnBytes(0);
    a.passwordHash = row.ColumnBytes(1);
    a.name = row.ColumnBytes(2);
    a.validUntil = row.ColumnBytes(3);
    a.allowance = row.ColumnInt(4);
    a.barred = row.ColumnInt(5) != 0;
    a.createdAt = row.ColumnBytes(6);
    return a;
}

// The order is what AccountFromRow relies on: a column moved or inserted here has to move there as
// well.
constexpr std::string_view kAccountColumns =
    "code, password_hash, name, valid_until, allowance, barred, created_at";

// These letters are stored in login_failures.kind; with other letters, counts already in the file
// would no longer be found.
std::string_view KindOf(LoginSubject subject) {
    return subject == LoginSubject::Address ? "a" : "c";
}

}  // namespace

// In Create mode nothing is checked or built here; the caller goes on to Initialise. In Existing
// mode the object is only constructed once the file stands at the current version.
SqliteStore::SqliteStore(const std::string& path, OpenMode mode, int busyTimeoutMs)
    : m_path(path), m_connection(path, mode == OpenMode::Create, busyTimeoutMs) {
    if (mode == OpenMode::Existing) {
        const std::string version = SchemaVersion();
        // A file without a meta table yields an empty version and is turned away here too. The
        // check comes before UseWriteAheadLog, which leaves a lasting mark in the file.
        if (version != "1" && version != "2" && version != "3" && version != kSchemaVersion) {
            throw StoreError(path + " is no catalogue service database of this version");
        }
        m_connection.UseWriteAheadLog();
        // The version read above is not read again, so the conditions add up: "1" runs all three
        // steps, "2" the last two, "3" only the last. Each step looks at the version again under
        // its own write lock.
        if (version == "1") {
            UpgradeFromVersion1();
        }
        if (version == "1" || version == "2") {
            UpgradeFromVersion2();
        }
        if (version != kSchemaVersion) {
            UpgradeFromVersion3();
        }
    }
}

// Uses a connection of its own instead of a SqliteStore, so the file is neither checked for its
// version, nor upgraded, nor switched to write-ahead logging. A file without an accounts table
// ends in a StoreError.
std::vector<std::string> SqliteStore::AccountCodesOf(const std::string& path) {
    Connection connection(path, false, 5000);
    std::vector<std::string> codes;
    auto select = connection.Prepare("SELECT code FROM accounts");
    while (select.Step()) {
        codes.push_back(select.ColumnBytes(0));
    }
    return codes;
}

// The setting belongs to this connection alone. Its commits then no longer move the log into the
// main file, so the log grows until another connection does a checkpoint.
void SqliteStore::LeaveCheckpointsToOthers() {
    m_connection.Execute("PRAGMA wal_autocheckpoint=0");
}

// Returns an empty string when there is no meta table or no version row in it. The table is looked
// up first because preparing a select on a missing table is an error.
std::string SqliteStore::SchemaVersion() {
    auto meta = m_connection.Prepare(
        "SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name = 'meta'");
    meta.Step();
    const bool hasMeta = meta.ColumnInt(0) == 1;
    // The count gives one row and the loop-free caller stops at it; Run takes the statement to its
    // end so that it does not stay open as a reader.
    meta.Run();
    if (!hasMeta) {
        return {};
    }
    auto version = m_connection.Prepare("SELECT value FROM meta WHERE key = 'schema_version'");
    std::string text = version.Step() ? version.ColumnBytes(0) : std::string();
    version.Run();
    return text;
}

void SqliteStore::UpgradeFromVersion1() {
    // The records table changes its unique key, which SQLite can only do by
    // copying it; foreign keys are off meanwhile so that dropping the old
    // table does not take the ISBN rows with it.
    m_connection.Execute("PRAGMA foreign_keys=OFF");
    try {
        Transaction transaction(m_connection);
        if (SchemaVersion() == "1") {  // another process may have upgraded meanwhile
            m_connection.Execute(RecordsTable("records_v2"));
            // The ids are copied unchanged, because the rows of record_isbns point at them and are
            // not rewritten.
            auto select = m_connection.Prepare("SELECT id, db, record, imported_at FROM records");
            auto insert = m_connection.Prepare(
                "INSERT INTO records_v2 (id, db, record, digest, imported_at) "
                "VALUES (?1, ?2, ?3, ?4, ?5) ON CONFLICT DO NOTHING");
            while (select.Step()) {
                const std::string record = select.ColumnBytes(2);
                insert.BindInt(1, select.ColumnInt(0))
                    .BindInt(2, select.ColumnInt(1))
                    .BindBytes(3, record)
                    .BindBytes(4, RecordDigest(record))
                    .BindText(5, select.ColumnBytes(3))
                    .Run();
            }
            // The select has run to its end by now; SQLite refuses to drop a table that an
            // unfinished statement of the same connection still reads.
            m_connection.Execute("DROP TABLE records");
            // record_isbns names its parent as records, so with the rename its rows belong to the
            // new table.
            m_connection.Execute("ALTER TABLE records_v2 RENAME TO records");
            for (const std::string_view sql : kVersion2Tables) {
                m_connection.Execute(sql);
            }
            // A literal 2, not kSchemaVersion: the file still lacks the changes of the later
            // steps, which look for exactly this value.
            m_connection.Execute("UPDATE meta SET value = '2' WHERE key = 'schema_version'");
        }
        transaction.Commit();
    } catch (...) {
        m_connection.Execute("PRAGMA foreign_keys=ON");
        throw;
    }
    m_connection.Execute("PRAGMA foreign_keys=ON");
}

void SqliteStore::UpgradeFromVersion2() {
    // Version 2 wrote the server's local time without an offset; the texts
    // are taken as times of this machine's zone. Imports and reports share
    // their times, so each distinct text is converted once.
    Transaction transaction(m_connection);
    // The Transaction already holds the write lock, so the version cannot change after this test.
    // Returning without Commit rolls back a transaction that has written nothing.
    if (SchemaVersion() != "2") {  // another process upgraded meanwhile
        return;
    }
    for (const auto& [table, column] : kTimestampColumns) {
        const std::string name(table);
        const std::string field(column);
        // All distinct texts are read before the first update, so the scan never runs over rows
        // that the loop below is changing.
        std::vector<std::string> texts;
        {
            auto select = m_connection.Prepare("SELECT DISTINCT " + field + " FROM " + name);
            while (select.Step()) {
                texts.push_back(select.ColumnBytes(0));
            }
        }
        // Table and column names cannot be bound as parameters, so they are joined into the SQL;
        // they come from kTimestampColumns only. One run changes all rows with that text: a
        // thousand records of one import take one conversion and one UPDATE.
        auto update = m_connection.Prepare("UPDATE " + name + " SET " + field + " = ?2 WHERE " +
                                           field + " = ?1");
        for (const std::string& text : texts) {
            // A text that cannot be converted stays as it is, and the upgrade goes on.
            if (const auto converted = TimestampOfLocalText(text)) {
                update.BindText(1, text).BindText(2, *converted).Run();
            }
        }
    }
    m_connection.Execute("UPDATE meta SET value = '3' WHERE key = 'schema_version'");
    transaction.Commit();
}

void SqliteStore::UpgradeFromVersion3() {
    Transaction transaction(m_connection);
    if (SchemaVersion() != "3") {  // another process upgraded meanwhile
        return;
    }
    for (const std::string_view sql : kVersion4Tables) {
        m_connection.Execute(sql);
    }
    // As the last step this one writes kSchemaVersion. When a further step is added, it has to
    // write a literal '4' like the steps before it; otherwise the file would be marked as current
    // before the new step ran, and that step would then skip it.
    m_connection.Prepare("UPDATE meta SET value = ?1 WHERE key = 'schema_version'")
        .BindText(1, kSchemaVersion)
        .Run();
    transaction.Commit();
}

// True when this call built the schema, false when the file already names a version. That version
// is not compared or upgraded here; only opening in Existing mode does so.
bool SqliteStore::Initialise() {
    if (!SchemaVersion().empty()) {
        m_connection.UseWriteAheadLog();
        return false;
    }
    {
        // No version was found, so the file has to be wholly empty. One with a meta table but no
        // version row is refused here as well.
        auto anything = m_connection.Prepare("SELECT count(*) FROM sqlite_schema");
        anything.Step();
        const bool empty = anything.ColumnInt(0) == 0;
        anything.Run();
        if (!empty) {
            // Someone else's database: password hashes have no place in it,
            // nor under its file mode, and its journal stays as it was.
            throw StoreError(m_path + " is an SQLite database of something else; give a new file");
        }
    }
    // The journal mode can only change outside a transaction, so this comes before BEGIN. Another
    // process may build the schema in between, which is why the version is read once more under
    // the write lock.
    m_connection.UseWriteAheadLog();
    Transaction transaction(m_connection);
    if (!SchemaVersion().empty()) {  // another process was first
        return false;
    }
    // A file that was there already, empty, keeps the mode it was made with;
    // this one will hold password hashes.
    for (const char* suffix : {"", "-wal", "-shm"}) {
        ::chmod((m_path + suffix).c_str(), 0600);
    }
    for (const std::string_view sql : kSchema) {
        m_connection.Execute(sql);
    }
    m_connection.Execute(RecordsTable("records"));
    for (const std::string_view sql : kVersion2Tables) {
        m_connection.Execute(sql);
    }
    for (const std::string_view sql : kVersion4Tables) {
        m_connection.Execute(sql);
    }
    m_connection.Prepare("INSERT INTO meta (key, value) VALUES ('schema_version', ?1)")
        .BindText(1, kSchemaVersion)
        .Run();
    // Names are stored as GBK bytes, hence the conversion. Each database starts with its OPAC
    // fallback allowed. The CHECK on databases.number admits 1 to 4, so a larger kDatabaseCount
    // would make this insert fail and roll the whole schema back.
    for (int number = 1; number <= kDatabaseCount; ++number) {
        m_connection
            .Prepare("INSERT INTO databases (number, name, opac_fallback) VALUES (?1, ?2, 1)")
            .BindInt(1, number)
            .BindBytes(2, text::Utf8ToGbk(DefaultDatabaseNameUtf8(number)))
            .Run();
    }
    transaction.Commit();
    return true;
}

// Every commit is Relaxed here: synchronous=NORMAL in WAL mode, for the
// whole file (see sqlite_connection.cpp).
void SqliteStore::Begin(Durability) {
    // IMMEDIATE takes the write lock at once, so a busy database shows up here and not at the
    // first write after some reads.
    m_connection.Execute("BEGIN IMMEDIATE");
}

void SqliteStore::Commit() {
    m_connection.Execute("COMMIT");
}

void SqliteStore::Rollback() {
    m_connection.Execute("ROLLBACK");
}

// A savepoint within the transaction of Begin, by which one part of the work can be undone and the
// rest kept.
void SqliteStore::BeginNested() {
    m_connection.Execute("SAVEPOINT nested");
}

void SqliteStore::CommitNested() {
    m_connection.Execute("RELEASE nested");
}

void SqliteStore::RollbackNested() {
    // ROLLBACK TO undoes the changes but leaves the savepoint in place; the RELEASE after it
    // removes it, so that the next BeginNested does not stack on top.
    m_connection.Execute("ROLLBACK TO nested");
    m_connection.Execute("RELEASE nested");
}

// The records are counted in a subquery per database, so a database without records is listed too,
// with a count of 0.
std::vector<DatabaseInfo> SqliteStore::ListDatabases() {
    auto statement = m_connection.Prepare(
        "SELECT number, name, opac_fallback, "
        "(SELECT count(*) FROM records WHERE records.db = databases.number) "
        "FROM databases ORDER BY number");
    std::vector<DatabaseInfo> result;
    while (statement.Step()) {
        result.push_back(DatabaseInfo{static_cast<int>(statement.ColumnInt(0)),
                                      statement.ColumnBytes(1), statement.ColumnInt(2) != 0,
                                      statement.ColumnInt(3)});
    }
    return result;
}

bool SqliteStore::SetOpacFallback(int database, bool allowed) {
    m_connection.Prepare("UPDATE databases SET opac_fallback = ?2 WHERE number = ?1")
        .BindInt(1, database)
        .BindInt(2, allowed ? 1 : 0)
        .Run();
    // SQLite counts a matched row as changed even when the value is the same, so false means that
    // there is no database of this number.
    return m_connection.Changes() == 1;
}

// The record and its ISBN rows are separate inserts and no transaction is opened here. The caller
// must hold one, or a failure in between leaves a record that cannot be found by some of its
// ISBNs.
AddRecordResult SqliteStore::AddRecord(int database, std::string_view record,
                                       const std::vector<IsbnKeys>& isbns,
                                       std::string_view importedAt) {
    auto insert = m_connection.Prepare(
        "INSERT INTO records (db, record, digest, imported_at) VALUES (?1, ?2, ?3, ?4) "
        "ON CONFLICT (db, digest) DO NOTHING RETURNING id");
    insert.BindInt(1, database)
        .BindBytes(2, record)
        .BindBytes(3, RecordDigest(record))
        .BindText(4, importedAt);
    // RETURNING gives no row when the conflict clause skipped the insert. The ISBN rows of the
    // record already held are then left as they are.
    if (!insert.Step()) {
        return AddRecordResult::AlreadyHeld;
    }
    const std::int64_t id = insert.ColumnInt(0);
    // Ends the insert before the next statements; outside a transaction SQLite commits a statement
    // only when it has finished.
    insert.Run();
    // A record that lists the same ISBN twice would break the primary key (record_id, isbn13); the
    // second one is skipped.
    for (const IsbnKeys& keys : isbns) {
        m_connection
            .Prepare(
                "INSERT INTO record_isbns (record_id, isbn13, key9) VALUES (?1, ?2, ?3) "
                "ON CONFLICT DO NOTHING")
            .BindInt(1, id)
            .BindBytes(2, keys.isbn13)
            .BindBytes(3, keys.key9)
            .Run();
    }
    return AddRecordResult::Added;
}

// Database 0 stands for all of them, tried in the order of their numbers until one has a match. If
// only database 3 holds the book, 1 and 2 are searched in vain, 3 gives the records and
// lookup.database, and 4 is not read.
RecordLookup SqliteStore::FindRecords(int database, const IsbnKeys& keys) {
    RecordLookup lookup;
    const int first = database == 0 ? 1 : database;
    const int last = database == 0 ? kDatabaseCount : database;
    // The key alone would also join 978 and 979 ISBNs with the same nine
    // digits, which are different books; the prefix has to agree as well.
    // From the ISBN rows to their records, in this order whatever the
    // planner makes of the database column: taken the other way, every
    // record of the database would be read for each lookup. The key's index
    // holds the record ids in order; a record meets the key once for each of
    // its ISBNs that differ only in the check character (a typo in 010 beside
    // the right one), and goes out once.
    auto select = m_connection.Prepare(
        "SELECT i.record_id, r.record FROM record_isbns AS i "
        "CROSS JOIN records AS r ON r.id = i.record_id "
        "WHERE i.key9 = ?2 AND substr(i.isbn13, 1, 3) = ?3 AND r.db = ?1 "
        "ORDER BY i.record_id");
    for (int number = first; number <= last && lookup.records.empty(); ++number) {
        select.BindInt(1, number).BindBytes(2, keys.key9).BindBytes(3, keys.Prefix());
        // Empty at the start of each database, and an empty optional differs from any id, so the
        // first row is always taken. Comparing with the last id alone is enough because ORDER BY
        // puts the rows of one record next to each other.
        std::optional<std::int64_t> previous;
        while (select.Step()) {
            const std::int64_t id = select.ColumnInt(0);
            if (id != previous) {
                lookup.records.push_back(select.ColumnBytes(1));
                previous = id;
            }
        }
        if (!lookup.records.empty()) {
            lookup.database = number;
        }
    }
    if (lookup.records.empty()) {
        // For all databases together the OPAC may be searched when any of them
        // allows it.
        auto fallback = m_connection.Prepare(
            "SELECT coalesce(max(opac_fallback), 0) FROM databases WHERE number BETWEEN ?1 AND ?2");
        // For a single database both bounds are the same number. Without any matching row max() is
        // NULL, which coalesce turns into 0: no fallback.
        fallback.BindInt(1, first).BindInt(2, last);
        lookup.opacFallback = fallback.Step() && fallback.ColumnInt(0) != 0;
        fallback.Run();
    }
    return lookup;
}

// Unlike in FindRecords, 0 does not mean all databases here: no record has db 0, so nothing would
// be deleted. A record goes as a whole even if only one of its ISBNs matches.
std::int64_t SqliteStore::DeleteRecords(int database, const IsbnKeys& keys) {
    m_connection
        .Prepare(
            "DELETE FROM records WHERE db = ?1 AND id IN ("
            "SELECT record_id FROM record_isbns WHERE key9 = ?2 AND substr(isbn13, 1, 3) = ?3)")
        .BindInt(1, database)
        .BindBytes(2, keys.key9)
        .BindBytes(3, keys.Prefix())
        .Run();
    // The ISBN rows are removed by ON DELETE CASCADE, which needs foreign keys on. SQLite leaves
    // such rows out of this count, so it is the number of records.
    return m_connection.Changes();
}

// An account that already has this code is left untouched and the result is false.
bool SqliteStore::AddAccount(const Account& account) {
    m_connection
        .Prepare(
            "INSERT INTO accounts (code, password_hash, name, valid_until, allowance, barred, "
            "created_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) ON CONFLICT (code) DO NOTHING")
        .BindBytes(1, account.code)
        .BindText(2, account.passwordHash)
        .BindBytes(3, account.name)
        .BindText(4, account.validUntil)
        .BindInt(5, account.allowance)
        .BindInt(6, account.barred ? 1 : 0)
        .BindText(7, account.createdAt)
        .Run();
    return m_connection.Changes() == 1;
}

std::optional<Account> SqliteStore::FindAccount(std::string_view code) {
    auto select = m_connection.Prepare("SELECT " + std::string(kAccountColumns) +
                                       " FROM accounts WHERE code = ?1");
    // SQLite never treats a BLOB and a TEXT as equal, so the code has to be bound as bytes here
    // just as AddAccount stored it.
    select.BindBytes(1, code);
    if (!select.Step()) {
        return std::nullopt;
    }
    Account account = AccountFromRow(select);
    select.Run();
    return account;
}

std::vector<Account> SqliteStore::ListAccounts() {
    auto select = m_connection.Prepare("SELECT " + std::string(kAccountColumns) +
                                       " FROM accounts ORDER BY code");
    std::vector<Account> result;
    while (select.Step()) {
        result.push_back(AccountFromRow(select));
    }
    return result;
}

// Fields absent from the change keep their values. Either the whole change is stored or none of
// it: the early returns leave the transaction uncommitted, and its destructor rolls it back.
AccountUpdate SqliteStore::UpdateAccount(std::string_view code, const AccountChange& change) {
    // Immediate transaction: a decrement by the server waits for it, so an
    // added allowance is never computed from a stale value.
    Transaction transaction(m_connection);
    auto select = m_connection.Prepare("SELECT allowance FROM accounts WHERE code = ?1");
    select.BindBytes(1, code);
    if (!select.Step()) {
        return AccountUpdate::NoSuchAccount;
    }
    std::int64_t allowance = select.ColumnInt(0);
    select.Run();
    // A new value is set first and the addition applied to it: with 5 stored, setting 100 and
    // adding 20 gives 120, while adding -3 alone gives 2. The range is checked on the final result
    // only.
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
    // An absent field is bound as NULL, and coalesce then picks the column's present value. The
    // allowance needs no such case, as it was worked out above.
    m_connection
        .Prepare(
            "UPDATE accounts SET password_hash = coalesce(?2, password_hash), "
            "name = coalesce(?3, name), valid_until = coalesce(?4, valid_until), "
            "allowance = ?5, barred = coalesce(?6, barred) WHERE code = ?1")
        .BindBytes(1, code)
        .BindOptionalBytes(2, change.passwordHash)
        .BindOptionalBytes(3, change.name)
        .BindOptionalText(4, change.validUntil)
        .BindInt(5, allowance)
        .BindOptionalInt(6, barred)
        .Run();
    // Trust and failures of the pairs were earned with the old password, so they go in the same
    // transaction that changes it.
    if (change.passwordHash) {
        ForgetLoginPairs(code);
    }
    transaction.Commit();
    return AccountUpdate::Updated;
}

bool SqliteStore::DeleteAccount(std::string_view code) {
    Transaction transaction(m_connection);
    m_connection.Prepare("DELETE FROM accounts WHERE code = ?1").BindBytes(1, code).Run();
    // Has to be read before ForgetLoginPairs, whose own DELETE would replace the count.
    const bool deleted = m_connection.Changes() == 1;
    ForgetLoginPairs(code);
    transaction.Commit();
    return deleted;
}

// Removes the rows altogether, including succeeded_at, whereas ForgetLoginFailures only resets
// their counts. It has no transaction of its own because its callers already hold one.
void SqliteStore::ForgetLoginPairs(std::string_view code) {
    m_connection.Prepare("DELETE FROM login_pairs WHERE code = ?1").BindBytes(1, code).Run();
}

// Test and decrement are one statement, so two requests cannot both spend the last unit: with an
// allowance of 1 the first gets 0 back and the second nothing. An empty result does not tell an
// unknown code from one that is barred, expired or used up. The last valid day itself still
// counts.
std::optional<std::int64_t> SqliteStore::ConsumeAllowance(std::string_view code,
                                                          std::string_view today) {
    // Earlier versions stored a changed last day as bytes, which SQLite
    // orders after every text: compared as text, such a date counts too.
    auto update = m_connection.Prepare(
        "UPDATE accounts SET allowance = allowance - 1 "
        "WHERE code = ?1 AND allowance > 0 AND barred = 0 "
        "AND CAST(valid_until AS TEXT) >= ?2 RETURNING allowance");
    update.BindBytes(1, code).BindText(2, today);
    if (!update.Step()) {
        return std::nullopt;
    }
    const std::int64_t remaining = update.ColumnInt(0);
    update.Run();
    return remaining;
}

bool SqliteStore::ConsumeAnonymous(std::string_view address, std::string_view today,
                                   std::int64_t dailyLimit) {
    // The INSERT branch of the statement below does not look at the limit and would let the first
    // use of a day through even with a limit of 0.
    if (dailyLimit <= 0) {
        return false;
    }
    auto upsert = m_connection.Prepare(
        "INSERT INTO anonymous_use (address, day, used) VALUES (?1, ?2, 1) "
        "ON CONFLICT (address, day) DO UPDATE SET used = used + 1 WHERE used < ?3 "
        "RETURNING used");
    upsert.BindText(1, address).BindText(2, today).BindInt(3, dailyLimit);
    // With a limit of 3 the first three calls store 1, 2 and 3. At the fourth, 3 < 3 fails, the
    // row stays as it is and RETURNING gives nothing.
    const bool counted = upsert.Step();
    if (counted) {
        upsert.Run();
    }
    return counted;
}

// An address without a row for the day has used nothing, so that case gives 0 and is no error.
std::int64_t SqliteStore::AnonymousUsed(std::string_view address, std::string_view today) {
    auto select =
        m_connection.Prepare("SELECT used FROM anonymous_use WHERE address = ?1 AND day = ?2");
    select.BindText(1, address).BindText(2, today);
    if (!select.Step()) {
        return 0;
    }
    const std::int64_t used = select.ColumnInt(0);
    select.Run();
    return used;
}

// Clears the daily report counts as well as the anonymous ones; the reports themselves stay. Days
// are compared as text, so they must be written in a form that sorts by date.
void SqliteStore::ForgetAnonymousUseBefore(std::string_view today) {
    m_connection.Prepare("DELETE FROM anonymous_use WHERE day < ?1").BindText(1, today).Run();
    m_connection.Prepare("DELETE FROM report_use WHERE day < ?1").BindText(1, today).Run();
    m_connection.Prepare("DELETE FROM report_totals WHERE day < ?1").BindText(1, today).Run();
}

// Counts a report against its address and against the whole day, and stores it only if both have
// room. Limits of 0 or less are refused beforehand, since the first insert of a day is not checked
// against them.
ReportKept SqliteStore::AddReport(const UsageReport& report, std::string_view today,
                                  const ReportLimits& limits) {
    if (limits.perAddress <= 0) {
        return ReportKept::AddressDayFull;
    }
    if (limits.total <= 0) {
        return ReportKept::DayFull;
    }
    // Declared before the statements, so on an early return they are destroyed first and the
    // rollback comes after them.
    Transaction transaction(m_connection);
    auto count = m_connection.Prepare(
        "INSERT INTO report_use (address, day, used) VALUES (?1, ?2, 1) "
        "ON CONFLICT (address, day) DO UPDATE SET used = used + 1 WHERE used < ?3 "
        "RETURNING used");
    count.BindText(1, report.address).BindText(2, today).BindInt(3, limits.perAddress);
    if (!count.Step()) {
        return ReportKept::AddressDayFull;
    }
    count.Run();
    // The address's count taken above goes back with the transaction when
    // the day is full.
    auto total = m_connection.Prepare(
        "INSERT INTO report_totals (day, used) VALUES (?1, 1) "
        "ON CONFLICT (day) DO UPDATE SET used = used + 1 WHERE used < ?2 "
        "RETURNING used");
    total.BindText(1, today).BindInt(2, limits.total);
    // With a total of 5 already reached, a report from a new address first sets its own count to
    // 1, then fails here on 5 < 5; the rollback removes that 1 again, so a refused report uses up
    // nothing.
    if (!total.Step()) {
        return ReportKept::DayFull;
    }
    total.Run();
    m_connection
        .Prepare(
            "INSERT INTO usage_reports (code, n1, n2, n3, received_at, address) "
            "VALUES (?1, ?2, ?3, ?4, ?5, ?6)")
        .BindBytes(1, report.code)
        .BindInt(2, report.n1)
        .BindInt(3, report.n2)
        .BindInt(4, report.n3)
        .BindText(5, report.receivedAt)
        .BindText(6, report.address)
        .Run();
    transaction.Commit();
    return ReportKept::Kept;
}

// Newest first, by id. SQLite takes a negative limit as no limit at all.
std::vector<UsageReport> SqliteStore::ListReports(std::int64_t limit) {
    auto select = m_connection.Prepare(
        "SELECT id, code, n1, n2, n3, received_at, address FROM usage_reports "
        "ORDER BY id DESC LIMIT ?1");
    select.BindInt(1, limit);
    std::vector<UsageReport> result;
    while (select.Step()) {
        result.push_back(UsageReport{select.ColumnInt(0), select.ColumnBytes(1),
                                     select.ColumnInt(2), select.ColumnInt(3), select.ColumnInt(4),
                                     select.ColumnBytes(5), select.ColumnBytes(6)});
    }
    return result;
}

// The window starts at the first failure and does not slide. With 900 seconds and a first failure
// at 1000, one at 1500 makes the count 2 and keeps the start; one at 1900 finds 900 >= 900 and
// starts again with count 1 at 1900. Both CASE expressions see the row as it was before the
// update.
void SqliteStore::CountLoginFailure(LoginSubject subject, std::string_view who, std::int64_t now,
                                    const FailureWindow& window) {
    m_connection
        .Prepare(
            "INSERT INTO login_failures (kind, who, failures, window_start) VALUES (?1, ?2, 1, ?3) "
            "ON CONFLICT (kind, who) DO UPDATE SET "
            "failures = CASE WHEN ?3 - window_start >= ?4 THEN 1 ELSE failures + 1 END, "
            "window_start = CASE WHEN ?3 - window_start >= ?4 THEN ?3 ELSE window_start END")
        .BindText(1, KindOf(subject))
        .BindBytes(2, who)
        .BindInt(3, now)
        .BindInt(4, window.seconds)
        .Run();
}

// The lock begins when the count reaches the allowed number and ends with the window. The test <
// is the exact opposite of the >= in CountLoginFailure, so a row is either still in force or due
// to restart, never both.
bool SqliteStore::LoginLocked(LoginSubject subject, std::string_view who, std::int64_t now,
                              const FailureWindow& window) {
    auto select = m_connection.Prepare(
        "SELECT count(*) FROM login_failures WHERE kind = ?1 AND who = ?2 "
        "AND failures >= ?3 AND ?4 - window_start < ?5");
    select.BindText(1, KindOf(subject))
        .BindBytes(2, who)
        .BindInt(3, window.allowed)
        .BindInt(4, now)
        .BindInt(5, window.seconds);
    const bool locked = select.Step() && select.ColumnInt(0) > 0;
    select.Run();
    return locked;
}

// One query answers all four questions, so they describe the same state of the database. The first
// two conditions repeat those of LoginLocked and have to change together with them. Without an
// earlier success succeeded_at is NULL, the comparison is not true and the pair is not trusted.
LoginStanding SqliteStore::StandingOf(const LoginPair& pair, std::int64_t now,
                                      const LoginLimits& limits) {
    auto select = m_connection.Prepare(
        "SELECT "
        "(SELECT count(*) FROM login_failures WHERE kind = ?1 AND who = ?2 "
        "AND failures >= ?5 AND ?4 - window_start < ?6), "
        "(SELECT count(*) FROM login_failures WHERE kind = ?3 AND who = ?7 "
        "AND failures >= ?8 AND ?4 - window_start < ?9), "
        "(SELECT count(*) FROM login_pairs WHERE code = ?7 AND address = ?2 "
        "AND failures >= ?10 AND ?4 - window_start < ?11), "
        "(SELECT count(*) FROM login_pairs WHERE code = ?7 AND address = ?2 "
        "AND ?4 - succeeded_at < ?12)");
    select.BindText(1, KindOf(LoginSubject::Address))
        .BindBytes(2, pair.address)
        .BindText(3, KindOf(LoginSubject::Account))
        .BindInt(4, now)
        .BindInt(5, limits.address.allowed)
        .BindInt(6, limits.address.seconds)
        .BindBytes(7, pair.code)
        .BindInt(8, limits.account.allowed)
        .BindInt(9, limits.account.seconds)
        .BindInt(10, limits.pair.allowed)
        .BindInt(11, limits.pair.seconds)
        .BindInt(12, limits.trustSeconds);
    LoginStanding standing;
    if (select.Step()) {
        // The column numbers follow the order of the four subqueries above.
        standing.addressLocked = select.ColumnInt(0) > 0;
        standing.accountLocked = select.ColumnInt(1) > 0;
        standing.pairLocked = select.ColumnInt(2) > 0;
        standing.pairTrusted = select.ColumnInt(3) > 0;
    }
    select.Run();
    return standing;
}

// One wrong password counts three times: for the address, for the account and for the two
// together. These are separate writes, so only a transaction of the caller keeps them in step. The
// pair's succeeded_at is not touched, so a mistyped password does not end its trust.
void SqliteStore::CountWrongPassword(const LoginPair& pair, std::int64_t now,
                                     const LoginLimits& limits) {
    CountLoginFailure(LoginSubject::Address, pair.address, now, limits.address);
    CountLoginFailure(LoginSubject::Account, pair.code, now, limits.account);
    m_connection
        .Prepare(
            "INSERT INTO login_pairs (code, address, failures, window_start) "
            "VALUES (?1, ?2, 1, ?3) "
            "ON CONFLICT (code, address) DO UPDATE SET "
            "failures = CASE WHEN ?3 - window_start >= ?4 THEN 1 ELSE failures + 1 END, "
            "window_start = CASE WHEN ?3 - window_start >= ?4 THEN ?3 ELSE window_start END")
        .BindBytes(1, pair.code)
        .BindBytes(2, pair.address)
        .BindInt(3, now)
        .BindInt(4, limits.pair.seconds)
        .Run();
}

// The SELECT gives one row if the account still has this hash and none otherwise, in which case
// nothing is written. The pair's failure count goes back to 0, but those of the address and the
// account in login_failures remain until ForgetLoginFailures is called.
void SqliteStore::NoteRightPassword(const LoginPair& pair, std::int64_t now,
                                    std::string_view passwordHash) {
    // Only while the hash is the account's: a check against a password
    // changed meanwhile must not trust the pair with the new one. A hash
    // that `account set` changed is held as bytes, hence the cast.
    m_connection
        .Prepare(
            "INSERT INTO login_pairs (code, address, failures, window_start, succeeded_at) "
            "SELECT ?1, ?2, 0, 0, ?3 FROM accounts "
            "WHERE code = ?1 AND CAST(password_hash AS TEXT) = ?4 "
            "ON CONFLICT (code, address) DO UPDATE SET "
            "failures = 0, window_start = 0, succeeded_at = excluded.succeeded_at")
        .BindBytes(1, pair.code)
        .BindBytes(2, pair.address)
        .BindInt(3, now)
        .BindText(4, passwordHash)
        .Run();
}

void SqliteStore::ForgetLoginFailures(LoginSubject subject, std::string_view who) {
    m_connection.Prepare("DELETE FROM login_failures WHERE kind = ?1 AND who = ?2")
        .BindText(1, KindOf(subject))
        .BindBytes(2, who)
        .Run();
    // Clearing an account also lifts the locks of its pairs, but keeps succeeded_at and so their
    // trust. Clearing an address leaves the pairs as they are.
    if (subject == LoginSubject::Account) {
        m_connection
            .Prepare("UPDATE login_pairs SET failures = 0, window_start = 0 WHERE code = ?1")
            .BindBytes(1, who)
            .Run();
    }
}

// failuresBefore must not be later than now less the longest failure window, or locks still
// running would be dropped.
void SqliteStore::ForgetLoginsBefore(std::int64_t failuresBefore, std::int64_t trustedBefore) {
    m_connection.Prepare("DELETE FROM login_failures WHERE window_start < ?1")
        .BindInt(1, failuresBefore)
        .Run();
    // A pair goes only when both its failures and its success are old. NoteRightPassword sets
    // window_start to 0, so after a right password succeeded_at alone decides how long the row is
    // kept.
    m_connection
        .Prepare(
            "DELETE FROM login_pairs WHERE window_start < ?1 "
            "AND (succeeded_at IS NULL OR succeeded_at < ?2)")
        .BindInt(1, failuresBefore)
        .BindInt(2, trustedBefore)
        .Run();
}

// Returns an empty string on success and the error text otherwise. SQLite does not run VACUUM
// inside a transaction, so this must not be called between Begin and Commit.
std::string SqliteStore::BackUp(const std::string& file) {
    // VACUUM INTO writes one read snapshot: every transaction committed before
    // it began, none after, while the service goes on writing. The copy is
    // made owner-only first, as it holds the password hashes too.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // O_EXCL makes open fail when the name is taken, so an existing file is neither overwritten
    // nor, further down, deleted.
    if (fd < 0) {
        return "cannot create " + file + ": " + std::strerror(errno);
    }
    ::close(fd);
    // VACUUM INTO accepts a file that exists only if it is empty, as the one just made is. The
    // descriptor was needed only to create it with its mode.
    try {
        m_connection.Prepare("VACUUM INTO ?1").BindText(1, SqliteFileName(file)).Run();
    } catch (const StoreError& e) {
        ::unlink(file.c_str());
        return e.what();
    }
    return {};
}

}  // namespace verode::service
