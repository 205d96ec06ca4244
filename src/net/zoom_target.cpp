#include "net/zoom_target.h"

#include <yaz/diagbib1.h>
#include <yaz/diagsrw.h>
#include <yaz/proto.h>
#include <yaz/zoom.h>

#include <algorithm>
#include <optional>
#include <string_view>

#include "net/zoom_records.h"
#include "settings/target_url.h"

namespace verode::net {

namespace {

// SRU hands records out as XML; MARCXML is the schema every SRU target that
// serves MARC knows by this name.
constexpr const char* kSruRecordSchema = "marcxml";

struct QueryHandle {
    ZOOM_query query = ZOOM_query_create();

    QueryHandle() = default;
    ~QueryHandle() { ZOOM_query_destroy(query); }
    QueryHandle(const QueryHandle&) = delete;
    QueryHandle& operator=(const QueryHandle&) = delete;
};

struct ResultSetHandle {
    ZOOM_resultset results;

    explicit ResultSetHandle(ZOOM_resultset r) : results(r) {}
    ~ResultSetHandle() { ZOOM_resultset_destroy(results); }
    ResultSetHandle(const ResultSetHandle&) = delete;
    ResultSetHandle& operator=(const ResultSetHandle&) = delete;
};

bool IsSru(TargetProtocol protocol) {
    return protocol != TargetProtocol::Z3950;
}

std::string ConnectString(const TargetUrl& url) {
    const std::string hostPort = url.host + ":" + std::to_string(url.port);
    switch (url.protocol) {
        case TargetProtocol::Sru:
            return "http://" + hostPort + "/" + url.database;
        case TargetProtocol::SruHttps:
            return "https://" + hostPort + "/" + url.database;
        case TargetProtocol::Z3950:
            break;
    }
    return "tcp:" + hostPort;
}

// The query for either form of the ISBN: Bib-1's ISBN use attribute in PQF
// for Z39.50, the configured index in CQL for SRU.
std::string QueryText(const ZoomQuery& query, const SourceSettings& source, bool sru) {
    if (sru) {
        std::string cql = source.sruIndex + "=" + query.isbn13;
        if (!query.isbn10.empty()) {
            cql += " or " + source.sruIndex + "=" + query.isbn10;
        }
        return cql;
    }
    if (query.isbn10.empty()) {
        return "@attr 1=7 " + query.isbn13;
    }
    return "@or @attr 1=7 " + query.isbn13 + " @attr 1=7 " + query.isbn10;
}

// Diagnostics that say the target is short of something for now rather than
// that the search is wrong: Bib-1 2 (temporary system error), 31 (resources
// exhausted, no results), 1018 and 1020 (temporarily out of resources or
// unavailable); SRU's 2 (system temporarily unavailable), and HTTP's 503
// and 429 in front of an SRU target. Bib-1 109 (database unavailable) is left
// out: targets say it of a database name they do not know, which no waiting
// mends.
bool SaysBusy(int code, std::string_view diagset) {
    if (diagset == "HTTP") {
        return code == 503 || code == 429;
    }
    if (diagset == "Bib-1") {
        return code == YAZ_BIB1_TEMPORARY_SYSTEM_ERROR ||
               code == YAZ_BIB1_RESOURCES_EXHAUSTED_NO_RESULTS_AVAILABLE ||
               code == YAZ_BIB1_INIT_AC_SYSTEM_TEMPORARILY_OUT_OF_RESOURCES ||
               code == YAZ_BIB1_INIT_AC_SYSTEM_TEMPORARILY_UNAVAILABLE_ADDINFO_WHEN_IT_;
    }
    if (diagset.find("srw/diagnostic") != std::string_view::npos) {
        return code == YAZ_SRW_SYSTEM_TEMPORARILY_UNAVAILABLE;
    }
    return false;
}

// Printable ASCII for the log, the password never among it.
std::string LogText(std::string text, const std::string& password) {
    if (!password.empty()) {
        for (std::size_t at = text.find(password); at != std::string::npos;
             at = text.find(password, at)) {
            text.replace(at, password.size(), "***");
        }
    }
    for (char& c : text) {
        if (c < 0x20 || c > 0x7E) {
            c = '?';
        }
    }
    return text;
}

// What went wrong on the connection, if anything, as the log says it.
std::optional<ZoomAnswer> ErrorOf(ZOOM_connection connection, const SourceSettings& source) {
    const char* message = nullptr;
    const char* addinfo = nullptr;
    const char* diagset = nullptr;
    const int code = ZOOM_connection_error_x(connection, &message, &addinfo, &diagset);
    if (code == ZOOM_ERROR_NONE) {
        return std::nullopt;
    }
    const std::string_view set = diagset != nullptr ? diagset : "";
    std::string reason;
    if (set == "ZOOM" || set.empty()) {
        reason =
            std::string(message != nullptr ? message : "Error") + " (" + std::to_string(code) + ")";
    } else {
        const std::string_view setName =
            set.find("srw/diagnostic") != std::string_view::npos ? "SRU" : set;
        reason = std::string(setName) + " diagnostic " + std::to_string(code);
        if (message != nullptr && *message != '\0') {
            reason += std::string(": ") + message;
        }
    }
    if (addinfo != nullptr && *addinfo != '\0') {
        reason += std::string(": ") + addinfo;
    }
    ZoomAnswer answer;
    answer.outcome = SaysBusy(code, set) ? ZoomOutcome::Busy : ZoomOutcome::Failed;
    answer.reason = LogText(std::move(reason), source.password);
    return answer;
}

// The record's bytes as the target sent them: ZOOM's "raw" would read and
// write an ISO 2709 record again, mending what we must see damaged.
std::string_view RecordBytes(ZOOM_record record) {
    int length = 0;
    const auto* external =
        reinterpret_cast<const Z_External*>(ZOOM_record_get(record, "ext", &length));
    if (external == nullptr || external->which != Z_External_octet ||
        external->u.octet_aligned == nullptr || external->u.octet_aligned->len < 0) {
        return {};
    }
    return {external->u.octet_aligned->buf,
            static_cast<std::size_t>(external->u.octet_aligned->len)};
}

// ZOOM names a record's syntax by the first name YAZ knows it by; SRU's are
// all XML.
bool OfTheTargetsSyntax(std::string_view syntax, RecordSyntax wanted, bool sru) {
    if (sru) {
        return syntax == "XML";
    }
    if (wanted == RecordSyntax::Marc21) {
        return syntax == "USmarc" || syntax == "MARC21";
    }
    return syntax == "Unimarc";
}

// One search on an open connection, and the records it found.
ZoomAnswer SearchOn(ZOOM_connection connection, const ZoomQuery& query,
                    const SourceSettings& source, bool sru, ZoomRecordConverter& converter) {
    const QueryHandle zoomQuery;
    const std::string text = QueryText(query, source, sru);
    const int parsed = sru ? ZOOM_query_cql(zoomQuery.query, text.c_str())
                           : ZOOM_query_prefix(zoomQuery.query, text.c_str());
    if (parsed != 0) {
        ZoomAnswer answer;
        answer.outcome = ZoomOutcome::Failed;
        answer.reason = LogText("Query not understood: " + text, source.password);
        return answer;
    }
    const ResultSetHandle results(ZOOM_connection_search(connection, zoomQuery.query));
    if (std::optional<ZoomAnswer> failed = ErrorOf(connection, source)) {
        return *failed;
    }
    ZoomAnswer answer;
    const std::size_t hits = ZOOM_resultset_size(results.results);
    if (hits == 0) {
        answer.outcome = ZoomOutcome::NoneHeld;
        return answer;
    }
    const std::size_t wanted =
        std::min(hits, static_cast<std::size_t>(std::max(source.maxRecords, 0)));
    ZOOM_resultset_records(results.results, nullptr, 0, wanted);
    if (std::optional<ZoomAnswer> failed = ErrorOf(connection, source)) {
        return *failed;
    }
    answer.outcome = ZoomOutcome::Records;
    for (std::size_t index = 0; index < wanted; ++index) {
        const ZOOM_record record = ZOOM_resultset_record(results.results, index);
        if (std::optional<ZoomAnswer> failed = ErrorOf(connection, source)) {
            return *failed;
        }
        // A surrogate diagnostic may stand where the record should.
        const char* syntax =
            record != nullptr && ZOOM_record_error(record, nullptr, nullptr, nullptr) == 0
                ? ZOOM_record_get(record, "syntax", nullptr)
                : nullptr;
        if (syntax == nullptr || !OfTheTargetsSyntax(syntax, source.syntax, sru)) {
            ++answer.malformed;
            continue;
        }
        const std::string_view bytes = RecordBytes(record);
        std::optional<std::string> ours =
            sru ? converter.FromMarcXml(bytes) : converter.FromIso2709(bytes);
        if (ours) {
            answer.records.push_back(std::move(*ours));
        } else {
            ++answer.malformed;
        }
    }
    return answer;
}

}  // namespace

struct ZoomTarget::Connection {
    ZOOM_connection handle = ZOOM_connection_create(nullptr);
    ZoomRecordConverter converter;

    explicit Connection(const SourceSettings& source) : converter(source.syntax, source.charset) {}
    ~Connection() { ZOOM_connection_destroy(handle); }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
};

ZoomTarget::ZoomTarget(SourceSettings source) : m_source(std::move(source)) {}

ZoomTarget::~ZoomTarget() = default;

ZoomAnswer ZoomTarget::Search(const ZoomQuery& query) {
    const std::optional<TargetUrl> url = ParseTargetUrl(m_source.url);
    if (!url) {
        ZoomAnswer answer;
        answer.outcome = ZoomOutcome::Failed;
        answer.reason = "No target address";
        return answer;
    }
    const bool sru = IsSru(url->protocol);
    if (!m_connection) {
        auto connection = std::make_unique<Connection>(m_source);
        const ZOOM_connection c = connection->handle;
        // ZOOM counts whole seconds; rounded up, so that a short time-out
        // is never none.
        const long long timeoutSeconds =
            std::max(1LL, (static_cast<long long>(m_source.timeoutMs) + 999) / 1000);
        ZOOM_connection_option_set(c, "timeout", std::to_string(timeoutSeconds).c_str());
        ZOOM_connection_option_set(c, "preferredRecordSyntax",
                                   m_source.syntax == RecordSyntax::Marc21 ? "USmarc" : "Unimarc");
        if (sru) {
            ZOOM_connection_option_set(c, "sru", "get");
            ZOOM_connection_option_set(c, "schema", kSruRecordSchema);
        } else {
            ZOOM_connection_option_set(c, "databaseName", url->database.c_str());
        }
        // The first records come with the search's answer.
        ZOOM_connection_option_set(c, "count", std::to_string(m_source.maxRecords).c_str());
        if (!m_source.user.empty()) {
            ZOOM_connection_option_set(c, "user", m_source.user.c_str());
        }
        if (!m_source.password.empty()) {
            ZOOM_connection_option_set(c, "password", m_source.password.c_str());
        }
        ZOOM_connection_connect(c, ConnectString(*url).c_str(), 0);
        if (std::optional<ZoomAnswer> failed = ErrorOf(c, m_source)) {
            return *failed;
        }
        m_connection = std::move(connection);
    }
    ZoomAnswer answer =
        SearchOn(m_connection->handle, query, m_source, sru, m_connection->converter);
    if (answer.outcome == ZoomOutcome::Failed || answer.outcome == ZoomOutcome::Busy) {
        m_connection.reset();
    }
    return answer;
}

}  // namespace verode::net
