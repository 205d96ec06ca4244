#pragma once

// A thin owner of one SQLite connection and its prepared statements. Every
// value reaches SQL through a bound parameter; there is no call that takes
// SQL text and values together. Failures throw StoreError. A statement is
// compiled once per connection: when a Statement ends, its compiled form goes
// back to the connection for the next Prepare of the same text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "store/store_error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace verode::service {

class Connection;

class Statement {
public:
    Statement(Connection& connection, std::string_view sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    // Parameters are numbered from 1. Catalogue text is GBK, so it is bound
    // as bytes and never passes through SQLite's text conversions.
    Statement& BindBytes(int index, std::string_view bytes);
    Statement& BindText(int index, std::string_view utf8);
    Statement& BindInt(int index, std::int64_t value);
    Statement& BindNull(int index);
    Statement& BindOptionalBytes(int index, const std::optional<std::string>& bytes);
    Statement& BindOptionalText(int index, const std::optional<std::string>& utf8);
    Statement& BindOptionalInt(int index, const std::optional<std::int64_t>& value);

    // True while a row is ready; false when the statement is done.
    bool Step();
    // Runs a statement that returns no rows.
    void Run();

    std::string ColumnBytes(int index) const;  // from 0
    std::int64_t ColumnInt(int index) const;

private:
    void Check(int rc, const char* what) const;

    Connection& m_connection;
    sqlite3* m_db = nullptr;
    std::string m_sql;
    sqlite3_stmt* m_statement = nullptr;
};

// `path` as SQLite must be given it to open that very file: SQLite here
// reads a name that begins with "file:" as a URI, which may name another
// file and set how it is opened.
std::string SqliteFileName(const std::string& path);

class Connection {
public:
    // Opens (or with `create`, creates) the file; foreign keys on and a busy
    // time-out. A created file is readable by its owner only: it holds
    // password hashes. The file is not written to before it is known to be a
    // catalogue: see UseWriteAheadLog().
    Connection(const std::string& path, bool create, int busyTimeoutMs);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Lets the server's connections and an administration command share
    // the file: readers no longer wait for a writer. A lasting mark in the
    // file's header, so only for a file that is a catalogue or is to become
    // one; outside a transaction.
    void UseWriteAheadLog();

    // Fixed SQL only (schema, pragmas, transaction control).
    void Execute(std::string_view sql);
    Statement Prepare(std::string_view sql) { return Statement(*this, sql); }
    std::int64_t Changes() const;
    sqlite3* Handle() const { return m_db; }

private:
    friend class Statement;
    sqlite3_stmt* TakeCompiled(const std::string& sql);
    void GiveBack(std::string sql, sqlite3_stmt* statement);
    void FinalizeAll();

    sqlite3* m_db = nullptr;
    std::unordered_map<std::string, std::vector<sqlite3_stmt*>> m_compiled;
};

// BEGIN IMMEDIATE ... COMMIT, rolled back unless committed.
class Transaction {
public:
    explicit Transaction(Connection& connection);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    void Commit();

private:
    Connection& m_connection;
    bool m_done = false;
};

}  // namespace verode::service
