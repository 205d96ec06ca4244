#include "store/sqlite_connection.h"

#include <sqlite3.h>

namespace verode::service {

Statement::Statement(sqlite3* db, std::string_view sql) : m_db(db) {
    const int rc =
        sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &m_statement, nullptr);
    Check(rc, "prepare");
}

Statement::~Statement() {
    sqlite3_finalize(m_statement);
}

void Statement::Check(int rc, const char* what) const {
    if (rc != SQLITE_OK) {
        throw StoreError(std::string(what) + ": " + sqlite3_errmsg(m_db));
    }
}

Statement& Statement::BindBytes(int index, std::string_view bytes) {
    // A zero-length blob must still be a blob, not NULL: sqlite3_bind_blob
    // binds NULL for a null pointer.
    static const char kEmpty = 0;
    Check(sqlite3_bind_blob64(m_statement, index, bytes.empty() ? &kEmpty : bytes.data(),
                              bytes.size(), SQLITE_TRANSIENT),
          "bind");
    return *this;
}

Statement& Statement::BindText(int index, std::string_view utf8) {
    Check(sqlite3_bind_text64(m_statement, index, utf8.data(), utf8.size(), SQLITE_TRANSIENT,
                              SQLITE_UTF8),
          "bind");
    return *this;
}

Statement& Statement::BindInt(int index, std::int64_t value) {
    Check(sqlite3_bind_int64(m_statement, index, value), "bind");
    return *this;
}

Statement& Statement::BindNull(int index) {
    Check(sqlite3_bind_null(m_statement, index), "bind");
    return *this;
}

Statement& Statement::BindOptionalBytes(int index, const std::optional<std::string>& bytes) {
    return bytes ? BindBytes(index, *bytes) : BindNull(index);
}

Statement& Statement::BindOptionalInt(int index, const std::optional<std::int64_t>& value) {
    return value ? BindInt(index, *value) : BindNull(index);
}

bool Statement::Step() {
    const int rc = sqlite3_step(m_statement);
    if (rc == SQLITE_ROW) {
        return true;
    }
    // Reset at once so that a finished write releases its lock even while the
    // statement object lives on.
    sqlite3_reset(m_statement);
    if (rc == SQLITE_DONE) {
        return false;
    }
    throw StoreError(std::string("step: ") + sqlite3_errstr(rc) + ": " + sqlite3_errmsg(m_db));
}

void Statement::Run() {
    while (Step()) {
    }
}

std::string Statement::ColumnBytes(int index) const {
    const auto* data = static_cast<const char*>(sqlite3_column_blob(m_statement, index));
    const int size = sqlite3_column_bytes(m_statement, index);
    return data == nullptr ? std::string() : std::string(data, static_cast<size_t>(size));
}

std::int64_t Statement::ColumnInt(int index) const {
    return sqlite3_column_int64(m_statement, index);
}

Connection::Connection(const std::string& path, bool create, int busyTimeoutMs) {
    const int flags =
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
    const int rc = sqlite3_open_v2(path.c_str(), &m_db, flags, nullptr);
    if (rc != SQLITE_OK) {
        const std::string message = m_db != nullptr ? sqlite3_errmsg(m_db) : sqlite3_errstr(rc);
        sqlite3_close(m_db);
        m_db = nullptr;
        throw StoreError("cannot open " + path + ": " + message);
    }
    sqlite3_extended_result_codes(m_db, 1);
    sqlite3_busy_timeout(m_db, busyTimeoutMs);
    try {
        Execute("PRAGMA journal_mode=WAL");
        Execute("PRAGMA foreign_keys=ON");
        Execute("PRAGMA synchronous=NORMAL");
    } catch (...) {
        sqlite3_close(m_db);
        throw;
    }
}

Connection::~Connection() {
    sqlite3_close(m_db);
}

void Connection::Execute(std::string_view sql) {
    Statement statement(m_db, sql);
    statement.Run();
}

std::int64_t Connection::Changes() const {
    return sqlite3_changes64(m_db);
}

Transaction::Transaction(Connection& connection) : m_connection(connection) {
    m_connection.Execute("BEGIN IMMEDIATE");
}

Transaction::~Transaction() {
    if (!m_done) {
        try {
            m_connection.Execute("ROLLBACK");
        } catch (const StoreError&) {
            // Nothing more can be done; SQLite rolls back on close anyway.
        }
    }
}

void Transaction::Commit() {
    m_connection.Execute("COMMIT");
    m_done = true;
}

}  // namespace verode::service
