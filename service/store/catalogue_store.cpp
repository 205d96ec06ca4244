#include "store/catalogue_store.h"

#include "text/codepage.h"

namespace verode::service {

namespace {

constexpr std::string_view kSchemaVersion = "1";

constexpr std::string_view kSchema[] = {
    R"(CREATE TABLE meta (
        key TEXT PRIMARY KEY,
        value TEXT NOT NULL))",
    R"(CREATE TABLE databases (
        number INTEGER PRIMARY KEY CHECK (number BETWEEN 1 AND 4),
        name BLOB NOT NULL,
        opac_fallback INTEGER NOT NULL CHECK (opac_fallback IN (0, 1))))",
    R"(CREATE TABLE records (
        id INTEGER PRIMARY KEY,
        db INTEGER NOT NULL REFERENCES databases(number),
        record BLOB NOT NULL,
        imported_at TEXT NOT NULL,
        UNIQUE (db, record)))",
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

constexpr std::string_view kDatabaseNamesUtf8[kDatabaseCount] = {"QMLib总库", "国图标准",
                                                                 "CALIS标准", "CIP数据"};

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

constexpr std::string_view kAccountColumns =
    "code, password_hash, name, valid_until, allowance, barred, created_at";

}  // namespace

std::string_view DefaultDatabaseNameUtf8(int database) {
    return database >= 1 && database <= kDatabaseCount ? kDatabaseNamesUtf8[database - 1]
                                                       : std::string_view();
}

CatalogueStore::CatalogueStore(const std::string& path, OpenMode mode, int busyTimeoutMs)
    : m_connection(path, mode == OpenMode::Create, busyTimeoutMs) {
    if (mode == OpenMode::Existing) {
        const std::string foreign = path + " is no catalogue service database of this version";
        auto meta = m_connection.Prepare(
            "SELECT count(*) FROM sqlite_schema WHERE type = 'table' AND name = 'meta'");
        meta.Step();
        const bool hasMeta = meta.ColumnInt(0) == 1;
        meta.Run();
        if (!hasMeta) {
            throw StoreError(foreign);
        }
        auto version = m_connection.Prepare("SELECT value FROM meta WHERE key = 'schema_version'");
        if (!version.Step() || version.ColumnBytes(0) != kSchemaVersion) {
            throw StoreError(foreign);
        }
        version.Run();
    }
}

bool CatalogueStore::Initialise() {
    Transaction transaction(m_connection);
    {
        auto exists =
            m_connection.Prepare("SELECT count(*) FROM sqlite_schema WHERE name = 'meta'");
        exists.Step();
        const bool initialised = exists.ColumnInt(0) != 0;
        exists.Run();
        if (initialised) {
            return false;
        }
    }
    for (const std::string_view sql : kSchema) {
        m_connection.Execute(sql);
    }
    m_connection.Prepare("INSERT INTO meta (key, value) VALUES ('schema_version', ?1)")
        .BindText(1, kSchemaVersion)
        .Run();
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

std::vector<DatabaseInfo> CatalogueStore::ListDatabases() {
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

bool CatalogueStore::SetOpacFallback(int database, bool allowed) {
    m_connection.Prepare("UPDATE databases SET opac_fallback = ?2 WHERE number = ?1")
        .BindInt(1, database)
        .BindInt(2, allowed ? 1 : 0)
        .Run();
    return m_connection.Changes() == 1;
}

AddRecordResult CatalogueStore::AddRecord(int database, std::string_view record,
                                          const std::vector<IsbnKeys>& isbns,
                                          std::string_view importedAt) {
    auto insert = m_connection.Prepare(
        "INSERT INTO records (db, record, imported_at) VALUES (?1, ?2, ?3) "
        "ON CONFLICT (db, record) DO NOTHING RETURNING id");
    insert.BindInt(1, database).BindBytes(2, record).BindText(3, importedAt);
    if (!insert.Step()) {
        return AddRecordResult::AlreadyHeld;
    }
    const std::int64_t id = insert.ColumnInt(0);
    insert.Run();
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

RecordLookup CatalogueStore::FindRecords(int database, const IsbnKeys& keys) {
    RecordLookup lookup;
    const int first = database == 0 ? 1 : database;
    const int last = database == 0 ? kDatabaseCount : database;
    // The key alone would also join 978 and 979 ISBNs with the same nine
    // digits, which are different books; the prefix has to agree as well.
    auto select = m_connection.Prepare(
        "SELECT record FROM records WHERE db = ?1 AND id IN ("
        "SELECT record_id FROM record_isbns WHERE key9 = ?2 AND substr(isbn13, 1, 3) = ?3) "
        "ORDER BY id");
    for (int number = first; number <= last && lookup.records.empty(); ++number) {
        select.BindInt(1, number).BindBytes(2, keys.key9).BindBytes(3, keys.Prefix());
        while (select.Step()) {
            lookup.records.push_back(select.ColumnBytes(0));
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
        fallback.BindInt(1, first).BindInt(2, last);
        lookup.opacFallback = fallback.Step() && fallback.ColumnInt(0) != 0;
        fallback.Run();
    }
    return lookup;
}

bool CatalogueStore::AddAccount(const Account& account) {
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

std::optional<Account> CatalogueStore::FindAccount(std::string_view code) {
    auto select = m_connection.Prepare("SELECT " + std::string(kAccountColumns) +
                                       " FROM accounts WHERE code = ?1");
    select.BindBytes(1, code);
    if (!select.Step()) {
        return std::nullopt;
    }
    Account account = AccountFromRow(select);
    select.Run();
    return account;
}

std::vector<Account> CatalogueStore::ListAccounts() {
    auto select = m_connection.Prepare("SELECT " + std::string(kAccountColumns) +
                                       " FROM accounts ORDER BY code");
    std::vector<Account> result;
    while (select.Step()) {
        result.push_back(AccountFromRow(select));
    }
    return result;
}

AccountUpdate CatalogueStore::UpdateAccount(std::string_view code, const AccountChange& change) {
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
    m_connection
        .Prepare(
            "UPDATE accounts SET password_hash = coalesce(?2, password_hash), "
            "name = coalesce(?3, name), valid_until = coalesce(?4, valid_until), "
            "allowance = ?5, barred = coalesce(?6, barred) WHERE code = ?1")
        .BindBytes(1, code)
        .BindOptionalBytes(2, change.passwordHash)
        .BindOptionalBytes(3, change.name)
        .BindOptionalBytes(4, change.validUntil)
        .BindInt(5, allowance)
        .BindOptionalInt(6, barred)
        .Run();
    transaction.Commit();
    return AccountUpdate::Updated;
}

std::optional<std::int64_t> CatalogueStore::ConsumeAllowance(std::string_view code,
                                                             std::string_view today) {
    auto update = m_connection.Prepare(
        "UPDATE accounts SET allowance = allowance - 1 "
        "WHERE code = ?1 AND allowance > 0 AND barred = 0 AND valid_until >= ?2 "
        "RETURNING allowance");
    update.BindBytes(1, code).BindText(2, today);
    if (!update.Step()) {
        return std::nullopt;
    }
    const std::int64_t remaining = update.ColumnInt(0);
    update.Run();
    return remaining;
}

bool CatalogueStore::ConsumeAnonymous(std::string_view address, std::string_view today,
                                      std::int64_t dailyLimit) {
    if (dailyLimit <= 0) {
        return false;
    }
    auto upsert = m_connection.Prepare(
        "INSERT INTO anonymous_use (address, day, used) VALUES (?1, ?2, 1) "
        "ON CONFLICT (address, day) DO UPDATE SET used = used + 1 WHERE used < ?3 "
        "RETURNING used");
    upsert.BindText(1, address).BindText(2, today).BindInt(3, dailyLimit);
    const bool counted = upsert.Step();
    if (counted) {
        upsert.Run();
    }
    return counted;
}

std::int64_t CatalogueStore::AnonymousUsed(std::string_view address, std::string_view today) {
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

void CatalogueStore::ForgetAnonymousUseBefore(std::string_view today) {
    m_connection.Prepare("DELETE FROM anonymous_use WHERE day < ?1").BindText(1, today).Run();
}

void CatalogueStore::AddReport(const UsageReport& report) {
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
}

std::vector<UsageReport> CatalogueStore::ListReports(std::int64_t limit) {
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

StorePool::StorePool(std::string path, int busyTimeoutMs)
    : m_path(std::move(path)), m_busyTimeoutMs(busyTimeoutMs) {
    m_idle.push_back(std::make_unique<CatalogueStore>(m_path, CatalogueStore::OpenMode::Existing,
                                                      busyTimeoutMs));
}

StorePool::Lease StorePool::Acquire() {
    {
        const std::lock_guard lock(m_mutex);
        if (!m_idle.empty()) {
            auto store = std::move(m_idle.back());
            m_idle.pop_back();
            return Lease(*this, std::move(store));
        }
    }
    return Lease(*this, std::make_unique<CatalogueStore>(m_path, CatalogueStore::OpenMode::Existing,
                                                         m_busyTimeoutMs));
}

StorePool::Lease::~Lease() {
    if (m_store) {
        const std::lock_guard lock(m_pool.m_mutex);
        m_pool.m_idle.push_back(std::move(m_store));
    }
}

}  // namespace verode::service
