#include "store/pg_connection.h"

#include <libpq-fe.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

namespace verode::service {

namespace {

constexpr int kTextFormat = 0;
constexpr int kBinaryFormat = 1;

// libpq ends its messages with a line end, which the line end of whoever
// shows the message would double.
void TrimEnd(std::string& message) {
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) {
        message.pop_back();
    }
}

std::string ConnectionError(pg_conn* connection) {
    std::string message = PQerrorMessage(connection);
    TrimEnd(message);
    return message;
}

std::optional<std::int64_t> ParseInt64(std::string_view text) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) {
        return std::nullopt;
    }
    return value;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

}  // namespace

PgParams& PgParams::Add(std::optional<std::string> value, int format) {
    m_values.push_back(std::move(value));
    m_formats.push_back(format);
    return *this;
}

PgParams& PgParams::Bytes(std::string_view bytes) {
    return Add(std::string(bytes), kBinaryFormat);
}

PgParams& PgParams::Text(std::string_view utf8) {
    return Add(std::string(utf8), kTextFormat);
}

PgParams& PgParams::Int(std::int64_t value) {
    return Add(std::to_string(value), kTextFormat);
}

PgParams& PgParams::OptionalBytes(const std::optional<std::string>& bytes) {
    return Add(bytes, kBinaryFormat);
}

PgParams& PgParams::OptionalText(const std::optional<std::string>& utf8) {
    return Add(utf8, kTextFormat);
}

PgParams& PgParams::OptionalInt(const std::optional<std::int64_t>& value) {
    return Add(value ? std::optional(std::to_string(*value)) : std::nullopt, kTextFormat);
}

PgResult::~PgResult() {
    PQclear(m_result);
}

void PgResult::ThrowIfFailed(pg_conn* connection, const char* what) const {
    const ExecStatusType status = PQresultStatus(m_result);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        std::string message = m_result != nullptr ? PQresultErrorMessage(m_result) : "";
        TrimEnd(message);
        if (message.empty()) {
            message = ConnectionError(connection);
        }
        throw StoreError(std::string(what) + ": " + message);
    }
}

namespace {

// Takes a result over; throws with the server's message.
PgResult Checked(pg_conn* connection, pg_result* result, const char* what) {
    PgResult owned(result);
    owned.ThrowIfFailed(connection, what);
    return owned;
}

}  // namespace

int PgResult::Rows() const {
    return PQntuples(m_result);
}

std::int64_t PgResult::Affected() const {
    return ParseInt64(PQcmdTuples(m_result)).value_or(0);
}

std::string PgResult::Text(int row, int column) const {
    return std::string(PQgetvalue(m_result, row, column),
                       static_cast<size_t>(PQgetlength(m_result, row, column)));
}

std::string PgResult::Bytes(int row, int column) const {
    const std::string hex = Text(row, column);
    if (hex.size() < 2 || hex[0] != '\\' || hex[1] != 'x' || hex.size() % 2 != 0) {
        throw StoreError("bytea column not in hex form");
    }
    std::string bytes;
    bytes.reserve(hex.size() / 2 - 1);
    for (size_t i = 2; i < hex.size(); i += 2) {
        const int high = HexValue(hex[i]);
        const int low = HexValue(hex[i + 1]);
        if (high < 0 || low < 0) {
            throw StoreError("bytea column not in hex form");
        }
        bytes.push_back(static_cast<char>(high * 16 + low));
    }
    return bytes;
}

std::int64_t PgResult::Int(int row, int column) const {
    const auto value = ParseInt64(Text(row, column));
    if (!value) {
        throw StoreError("integer column holds no integer");
    }
    return *value;
}

PgConnection::PgConnection(const std::string& uri, std::chrono::milliseconds waitLimit)
    : m_waitLimit(waitLimit) {
    // The URI comes after the time-out, so that a connect_timeout of its own
    // wins; without a limit, libpq's own default (or PGCONNECT_TIMEOUT) holds.
    const std::string seconds = std::to_string(
        std::max<long long>(2, std::chrono::ceil<std::chrono::seconds>(waitLimit).count()));
    const char* const keywords[] = {"connect_timeout", "dbname", nullptr};
    const char* const values[] = {seconds.c_str(), uri.c_str(), nullptr};
    const bool limited = waitLimit.count() > 0;
    m_connection = PQconnectdbParams(keywords + (limited ? 0 : 1), values + (limited ? 0 : 1), 1);
    if (PQstatus(m_connection) != CONNECTION_OK) {
        const std::string message = ConnectionError(m_connection);
        PQfinish(m_connection);
        m_connection = nullptr;
        throw StoreError("cannot connect to the PostgreSQL database: " + message);
    }
    // libpq prints what the server says on its own (a connection ended by an
    // administrator, "already exists, skipping") to standard error, which
    // is the service's request log of one line per answer; what matters
    // reaches the caller as a failed call anyway.
    PQsetNoticeProcessor(
        m_connection, [](void*, const char*) {}, nullptr);
    // Statement texts are ASCII; the session encoding only matters for the
    // few text columns, which hold ASCII dates and addresses. The spends and
    // counts are single statements that wait for a row another transaction
    // holds and then see its new value, which only read committed does:
    // under an administrator's stricter default they would fail instead.
    // Byte columns are read in the hex form.
    Execute(
        "SET client_encoding = 'UTF8'; SET default_transaction_isolation = 'read committed'; "
        "SET bytea_output = 'hex'");
}

PgConnection::~PgConnection() {
    PQfinish(m_connection);
}

void PgConnection::CheckUsable() const {
    if (m_givenUp) {
        throw StoreError("the PostgreSQL connection was given up after the server did not answer");
    }
}

void PgConnection::AwaitResult() {
    const auto deadline = std::chrono::steady_clock::now() + m_waitLimit;
    while (PQisBusy(m_connection) == 1) {
        int timeoutMs = -1;
        if (m_waitLimit.count() > 0) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            timeoutMs = static_cast<int>(std::max<long long>(0, left.count()));
        }
        pollfd socket{PQsocket(m_connection), POLLIN, 0};
        const int ready = ::poll(&socket, 1, timeoutMs);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready == 0) {
            m_givenUp = true;
            throw StoreError("the PostgreSQL server did not answer within " +
                             std::to_string(m_waitLimit.count()) + " ms");
        }
        if (ready < 0 || PQconsumeInput(m_connection) == 0) {
            return;  // the next result says what failed
        }
    }
}

pg_result* PgConnection::TakeResults() {
    pg_result* kept = nullptr;
    bool failed = false;
    while (true) {
        AwaitResult();
        pg_result* result = PQgetResult(m_connection);
        if (result == nullptr) {
            return kept;
        }
        const ExecStatusType status = PQresultStatus(result);
        if (failed) {
            PQclear(result);
            continue;
        }
        PQclear(kept);
        kept = result;
        failed = status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK;
    }
}

PgResult PgConnection::ResultOf(int sent, const char* what) {
    if (sent != 1) {
        throw StoreError(std::string(what) + ": " + ConnectionError(m_connection));
    }
    return Checked(m_connection, TakeResults(), what);
}

bool PgConnection::StillOpen() {
    if (m_givenUp || PQstatus(m_connection) != CONNECTION_OK) {
        return false;
    }
    // Between statements the server sends nothing unless it is ending the
    // connection: then it says why and closes it. Either is seen here, on
    // the socket, without waiting and without taking it in; libpq would
    // keep the message for the next statement to fail with.
    char byte = 0;
    const ssize_t got = ::recv(PQsocket(m_connection), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR);
}

void PgConnection::Execute(std::string_view sql) {
    std::string text;
    for (const std::string& pending : m_pending) {
        text += pending + "; ";
    }
    m_pending.clear();
    text += sql;
    CheckUsable();
    ResultOf(PQsendQuery(m_connection, text.c_str()), "execute");
}

const std::string& PgConnection::StatementName(const std::string& sql, const PgParams& params) {
    auto found = m_prepared.find(sql);
    if (found == m_prepared.end()) {
        const std::string name = std::string(1, 's').append(std::to_string(m_prepared.size()));
        CheckUsable();
        ResultOf(PQsendPrepare(m_connection, name.c_str(), sql.c_str(),
                               static_cast<int>(params.m_values.size()), nullptr),
                 "prepare");
        found = m_prepared.emplace(sql, name).first;
    }
    return found->second;
}

namespace {

struct ParamArrays {
    explicit ParamArrays(const std::vector<std::optional<std::string>>& params) {
        for (const auto& value : params) {
            values.push_back(value ? value->data() : nullptr);
            lengths.push_back(value ? static_cast<int>(value->size()) : 0);
        }
    }
    std::vector<const char*> values;
    std::vector<int> lengths;
};

}  // namespace

PgResult PgConnection::Run(const std::string& sql, const PgParams& params) {
    CheckUsable();
    if (!m_pending.empty()) {
        return Pipeline(sql, params, {});
    }
    const std::string& name = StatementName(sql, params);
    const ParamArrays arrays(params.m_values);
    return ResultOf(
        PQsendQueryPrepared(m_connection, name.c_str(), static_cast<int>(arrays.values.size()),
                            arrays.values.data(), arrays.lengths.data(), params.m_formats.data(),
                            kTextFormat),
        "statement");
}

PgResult PgConnection::RunThenCommit(const std::string& sql, const PgParams& params) {
    return Pipeline(sql, params, "COMMIT");
}

void PgConnection::ExecuteWithNext(std::string_view sql) {
    m_pending.emplace_back(sql);
}

bool PgConnection::DropPending() {
    const bool dropped = !m_pending.empty();
    m_pending.clear();
    return dropped;
}

PgResult PgConnection::Pipeline(const std::string& sql, const PgParams& params,
                                std::string_view after) {
    CheckUsable();
    const std::vector<std::string> before = std::move(m_pending);
    m_pending.clear();
    const std::string& name = StatementName(sql, params);
    const ParamArrays arrays(params.m_values);
    // Transaction control is prepared too: the server then parses it once
    // per connection instead of once per answer.
    std::vector<const std::string*> fixed;
    for (const std::string& text : before) {
        fixed.push_back(&StatementName(text, PgParams()));
    }
    const std::string* last =
        after.empty() ? nullptr : &StatementName(std::string(after), PgParams());
    if (PQenterPipelineMode(m_connection) != 1) {
        throw StoreError("statement: " + ConnectionError(m_connection));
    }
    const auto sendFixed = [this](const std::string* fixedName) {
        return PQsendQueryPrepared(m_connection, fixedName->c_str(), 0, nullptr, nullptr, nullptr,
                                   kTextFormat) == 1;
    };
    bool sent = true;
    for (const std::string* fixedName : fixed) {
        sent = sent && sendFixed(fixedName);
    }
    sent = sent &&
           PQsendQueryPrepared(m_connection, name.c_str(), static_cast<int>(arrays.values.size()),
                               arrays.values.data(), arrays.lengths.data(), params.m_formats.data(),
                               kTextFormat) == 1;
    if (last != nullptr) {
        sent = sent && sendFixed(last);
    }
    sent = sent && PQpipelineSync(m_connection) == 1;
    if (!sent) {
        // A connection that cannot even send is lost; its lease closes it.
        throw StoreError("statement: " + ConnectionError(m_connection));
    }
    // Each query's results end with a null; the sync's own result closes the
    // pipeline. Everything is read before anything is thrown, so that the
    // connection leaves pipeline mode in a known state. After a failure the
    // server skips the rest: the first failure says why.
    const std::size_t queries = before.size() + 1 + (after.empty() ? 0 : 1);
    std::vector<PgResult> results;
    results.reserve(queries);
    const auto next = [this] {
        AwaitResult();
        return PQgetResult(m_connection);
    };
    for (std::size_t i = 0; i < queries; ++i) {
        pg_result* first = nullptr;
        while (pg_result* result = next()) {
            if (first == nullptr) {
                first = result;
            } else {
                PQclear(result);
            }
        }
        results.emplace_back(first);
    }
    while (pg_result* result = next()) {
        const bool synced = PQresultStatus(result) == PGRES_PIPELINE_SYNC;
        PQclear(result);
        if (synced) {
            break;
        }
    }
    PQexitPipelineMode(m_connection);
    for (PgResult& result : results) {
        result.ThrowIfFailed(m_connection, "statement");
    }
    return std::move(results[before.size()]);
}

}  // namespace verode::service
