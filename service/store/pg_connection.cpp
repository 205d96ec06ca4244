#include "store/pg_connection.h"

#include <libpq-fe.h>

#include <charconv>

namespace verode::service {

namespace {

constexpr int kTextFormat = 0;
constexpr int kBinaryFormat = 1;

std::string ConnectionError(pg_conn* connection) {
    std::string message = PQerrorMessage(connection);
    while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) {
        message.pop_back();
    }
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

// Checks a result and hands it over; throws with the server's message.
PgResult Checked(pg_conn* connection, pg_result* result, const char* what) {
    const ExecStatusType status = PQresultStatus(result);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        std::string message = result != nullptr ? PQresultErrorMessage(result) : "";
        if (message.empty()) {
            message = ConnectionError(connection);
        }
        PQclear(result);
        throw StoreError(std::string(what) + ": " + message);
    }
    return PgResult(result);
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

PgConnection::PgConnection(const std::string& uri) {
    m_connection = PQconnectdb(uri.c_str());
    if (PQstatus(m_connection) != CONNECTION_OK) {
        const std::string message = ConnectionError(m_connection);
        PQfinish(m_connection);
        m_connection = nullptr;
        throw StoreError("cannot connect to the PostgreSQL database: " + message);
    }
    // Statement texts are ASCII; the session encoding only matters for the
    // few text columns, which hold ASCII dates and addresses.
    Execute("SET client_encoding = 'UTF8'");
}

PgConnection::~PgConnection() {
    PQfinish(m_connection);
}

void PgConnection::Execute(std::string_view sql) {
    Checked(m_connection, PQexec(m_connection, std::string(sql).c_str()), "execute");
}

PgResult PgConnection::Run(const std::string& sql, const PgParams& params) {
    auto found = m_prepared.find(sql);
    if (found == m_prepared.end()) {
        const std::string name = std::string(1, 's').append(std::to_string(m_prepared.size()));
        Checked(m_connection,
                PQprepare(m_connection, name.c_str(), sql.c_str(),
                          static_cast<int>(params.m_values.size()), nullptr),
                "prepare");
        found = m_prepared.emplace(sql, name).first;
    }
    std::vector<const char*> values;
    std::vector<int> lengths;
    for (const auto& value : params.m_values) {
        values.push_back(value ? value->data() : nullptr);
        lengths.push_back(value ? static_cast<int>(value->size()) : 0);
    }
    return Checked(
        m_connection,
        PQexecPrepared(m_connection, found->second.c_str(), static_cast<int>(values.size()),
                       values.data(), lengths.data(), params.m_formats.data(), kTextFormat),
        "statement");
}

}  // namespace verode::service
