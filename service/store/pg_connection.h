#pragma once

// A thin owner of one PostgreSQL connection (libpq). As with SQLite, every
// value reaches SQL as a parameter; each statement text is prepared once per
// connection and then only executed. Catalogue text is GBK, so it travels as
// bytea in binary form and never meets the server's encoding conversions.
// Failures throw StoreError.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "store/store_error.h"

struct pg_conn;
struct pg_result;

namespace verode::service {

class PgParams {
public:
    PgParams& Bytes(std::string_view bytes);  // for a bytea parameter
    PgParams& Text(std::string_view utf8);
    PgParams& Int(std::int64_t value);
    PgParams& OptionalBytes(const std::optional<std::string>& bytes);
    PgParams& OptionalText(const std::optional<std::string>& utf8);
    PgParams& OptionalInt(const std::optional<std::int64_t>& value);

private:
    friend class PgConnection;
    PgParams& Add(std::optional<std::string> value, int format);
    std::vector<std::optional<std::string>> m_values;
    std::vector<int> m_formats;
};

// Rows in text form; bytea columns come as "\x…" and are decoded by Bytes().
class PgResult {
public:
    explicit PgResult(pg_result* result) : m_result(result) {}
    ~PgResult();
    PgResult(PgResult&& other) noexcept : m_result(other.m_result) { other.m_result = nullptr; }
    PgResult(const PgResult&) = delete;
    PgResult& operator=(const PgResult&) = delete;
    PgResult& operator=(PgResult&&) = delete;

    int Rows() const;
    std::int64_t Affected() const;
    std::string Text(int row, int column) const;
    std::string Bytes(int row, int column) const;
    std::int64_t Int(int row, int column) const;
    // Throws with the server's message unless the statement succeeded.
    void ThrowIfFailed(pg_conn* connection, const char* what) const;

private:
    pg_result* m_result;
};

class PgConnection {
public:
    // `uri`: "postgresql://user@host:port/database?…" as libpq reads it.
    // `waitLimit` (none when zero): how long the connection waits for the
    // server to connect (in whole seconds, at least two, unless the URI sets
    // connect_timeout) and to answer each round trip. A server that does
    // not answer in time (stopped, a lost network) fails the call, and the
    // connection is given up: every later call fails at once, and the
    // server, when it goes on, finds it closed and rolls back what it had
    // not been told to commit.
    explicit PgConnection(const std::string& uri,
                          std::chrono::milliseconds waitLimit = std::chrono::milliseconds(0));
    ~PgConnection();
    PgConnection(const PgConnection&) = delete;
    PgConnection& operator=(const PgConnection&) = delete;

    std::chrono::milliseconds WaitLimit() const { return m_waitLimit; }

    // Schema work (creating the catalogue, upgrading it, waiting for another
    // instance doing so) takes as long as it takes: while one lives, the
    // connection waits without its limit.
    class UnlimitedWait {
    public:
        explicit UnlimitedWait(PgConnection& connection)
            : m_connection(connection), m_limit(connection.m_waitLimit) {
            connection.m_waitLimit = std::chrono::milliseconds(0);
        }
        ~UnlimitedWait() { m_connection.m_waitLimit = m_limit; }
        UnlimitedWait(const UnlimitedWait&) = delete;
        UnlimitedWait& operator=(const UnlimitedWait&) = delete;

    private:
        PgConnection& m_connection;
        std::chrono::milliseconds m_limit;
    };

    // Whether the server has not closed the connection, nor begun to: looks
    // whether it has sent anything since the last statement, without
    // waiting and without taking it in.
    bool StillOpen();

    // Fixed SQL only (schema, transaction control); may hold several statements.
    void Execute(std::string_view sql);
    // Fixed SQL of one statement (BEGIN, SET LOCAL) that goes out with the
    // next statement, in its round trip; a failure of it is that statement's.
    void ExecuteWithNext(std::string_view sql);
    // Forgets what waits to go out with the next statement; whether there
    // was any (a transaction begun that never reached the server).
    bool DropPending();
    PgResult Run(const std::string& sql, const PgParams& params = {});
    // Run(), then COMMIT of the open transaction, sent together: one round
    // trip, so that rows the statement locks are held only while the server
    // works, not while the answer travels. Commits also when the statement
    // changed nothing; throws, leaving the transaction to be rolled back,
    // when it failed.
    PgResult RunThenCommit(const std::string& sql, const PgParams& params = {});

private:
    // Throws when the connection was given up.
    void CheckUsable() const;
    // Returns once libpq holds the next result (or the connection failed);
    // throws, giving the connection up, at the wait limit.
    void AwaitResult();
    // The results of the query just sent, as PQexec gives them: the first
    // that failed, else the last.
    pg_result* TakeResults();
    // `sent`: what libpq's call that sent the query returned. The query's
    // result; throws with the server's message, or libpq's when nothing went.
    PgResult ResultOf(int sent, const char* what);
    const std::string& StatementName(const std::string& sql, const PgParams& params);
    // What waits, the statement, then `after` (fixed SQL, none when empty) in
    // one pipeline; the statement's rows.
    PgResult Pipeline(const std::string& sql, const PgParams& params, std::string_view after);

    pg_conn* m_connection = nullptr;
    std::chrono::milliseconds m_waitLimit;
    bool m_givenUp = false;
    std::unordered_map<std::string, std::string> m_prepared;  // SQL to statement name
    std::vector<std::string> m_pending;
};

}  // namespace verode::service
