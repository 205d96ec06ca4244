#include "store/sqlite_connection.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace verode::service {

namespace {

// SQLite gives a database's -wal and -shm files the mode of the database
// file, whatever the umask, and gives it again to one it opens empty: a
// catalogue left readable by all would have its password hashes and
// accounts written to a log readable by all. A companion SQLite finds with
// a byte in it keeps the mode it has; SQLite reads a log shorter than its
// header as empty, and the first connection truncates the shared memory
// file and builds it anew. So a missing one is made here, owner-only and
// one byte long, and put in place whole (linked under its name), so that
// SQLite never opens it empty nor one this writes into. One there already
// (left by a crash, or opened by another connection) is tightened by name,
// never opened: closing a handle of it would drop the locks SQLite holds
// on it for the process's other connections. Called before SQLite opens
// them and again after, for a log another connection left empty.
// Only for the owner of the database file, or root, whose companions SQLite
// hands to that owner: made by anyone else, they would lock the owner out.
void KeepCompanionsOwnerOnly(sqlite3* db) {
    const char* path = sqlite3_db_filename(db, "main");
    struct stat database {};
    if (path == nullptr || *path == '\0' || ::stat(path, &database) != 0 ||
        (::geteuid() != 0 && ::geteuid() != database.st_uid)) {
        return;
    }
    for (const char* suffix : {"-wal", "-shm"}) {
        const std::string name = std::string(path) + suffix;
        struct stat companion {};
        if (::lstat(name.c_str(), &companion) == 0) {
            if (S_ISREG(companion.st_mode) && companion.st_uid == database.st_uid &&
                (companion.st_mode & 077) != 0) {
                ::chmod(name.c_str(), 0600);
            }
            continue;
        }
        std::string made = name + ".XXXXXX";
        const int fd = ::mkostemp(made.data(), O_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        constexpr char kByte = 0;
        const bool written = ::fchmod(fd, 0600) == 0 && ::write(fd, &kByte, 1) == 1;
        ::close(fd);
        if (written) {
            ::link(made.c_str(), name.c_str());  // fails when SQLite was first
        }
        ::unlink(made.c_str());
    }
}

// Read through the connection's own handle of the file: a handle of this
// process opened and closed beside it would drop the locks SQLite holds on
// the file for the process's other connections.
bool MarkedForWriteAheadLog(sqlite3* db) {
    sqlite3_file* file = nullptr;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK ||
        file == nullptr || file->pMethods == nullptr) {
        return false;
    }
    // The format's name, then the read and write versions at 18 and 19: 2
    // in WAL mode.
    constexpr char kMagic[] = "SQLite format 3";
    unsigned char header[20] = {};
    return file->pMethods->xRead(file, header, sizeof header, 0) == SQLITE_OK &&
           std::memcmp(header, kMagic, sizeof kMagic) == 0 && header[18] == 2 && header[19] == 2;
}

}  // namespace

Statement::Statement(Connection& connection, std::string_view sql)
    : m_connection(connection), m_db(connection.Handle()), m_sql(sql) {
    m_statement = connection.TakeCompiled(m_sql);
    if (m_statement == nullptr) {
        const int rc = sqlite3_prepare_v2(m_db, sql.data(), static_cast<int>(sql.size()),
                                          &m_statement, nullptr);
        if (rc != SQLITE_OK) {
            sqlite3_finalize(m_statement);
            m_statement = nullptr;
        }
        Check(rc, "prepare");
    }
}

Statement::~Statement() {
    m_connection.GiveBack(std::move(m_sql), m_statement);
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

Statement& Statement::BindOptionalText(int index, const std::optional<std::string>& utf8) {
    return utf8 ? BindText(index, *utf8) : BindNull(index);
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

std::string SqliteFileName(const std::string& path) {
    return path.starts_with("file:") ? "./" + path : path;
}

Connection::Connection(const std::string& path, bool create, int busyTimeoutMs) {
    if (create) {
        // SQLite creates the file, and its -wal and -shm files, with the mode
        // of the umask; made first, they all take this file's mode instead.
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd >= 0) {
            ::close(fd);
        }
    }
    const int flags =
        SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | (create ? SQLITE_OPEN_CREATE : 0);
    const int rc = sqlite3_open_v2(SqliteFileName(path).c_str(), &m_db, flags, nullptr);
    if (rc != SQLITE_OK) {
        const std::string message = m_db != nullptr ? sqlite3_errmsg(m_db) : sqlite3_errstr(rc);
        sqlite3_close(m_db);
        m_db = nullptr;
        throw StoreError("cannot open " + path + ": " + message);
    }
    sqlite3_extended_result_codes(m_db, 1);
    sqlite3_busy_timeout(m_db, busyTimeoutMs);
    try {
        // The first read opens the log of a file in WAL mode.
        const bool writeAheadLog = MarkedForWriteAheadLog(m_db);
        if (writeAheadLog) {
            KeepCompanionsOwnerOnly(m_db);
        }
        Execute("PRAGMA foreign_keys=ON");
        Execute("PRAGMA synchronous=NORMAL");
        if (writeAheadLog) {
            Execute("PRAGMA schema_version");
            KeepCompanionsOwnerOnly(m_db);
        }
    } catch (...) {
        FinalizeAll();
        sqlite3_close(m_db);
        throw;
    }
}

void Connection::UseWriteAheadLog() {
    KeepCompanionsOwnerOnly(m_db);
    Execute("PRAGMA journal_mode=WAL");
    KeepCompanionsOwnerOnly(m_db);
}

Connection::~Connection() {
    FinalizeAll();
    sqlite3_close(m_db);
}

void Connection::FinalizeAll() {
    for (auto& [sql, statements] : m_compiled) {
        for (sqlite3_stmt* statement : statements) {
            sqlite3_finalize(statement);
        }
    }
    m_compiled.clear();
}

sqlite3_stmt* Connection::TakeCompiled(const std::string& sql) {
    auto found = m_compiled.find(sql);
    if (found == m_compiled.end() || found->second.empty()) {
        return nullptr;
    }
    sqlite3_stmt* statement = found->second.back();
    found->second.pop_back();
    return statement;
}

void Connection::GiveBack(std::string sql, sqlite3_stmt* statement) {
    if (statement == nullptr) {
        return;
    }
    // A statement left on a row would hold its read snapshot open.
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    m_compiled[std::move(sql)].push_back(statement);
}

void Connection::Execute(std::string_view sql) {
    Statement statement(*this, sql);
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
