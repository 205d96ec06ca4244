#pragma once

// One Z39.50 or SRU target, asked through YAZ's ZOOM API. The connection is
// opened on the first search and kept for the next; a search that fails
// drops it, so that the next search opens a new one.

#include <memory>
#include <string>
#include <vector>

#include "settings/settings.h"

namespace verode::net {

// The two forms of one book's ISBN, digits only (the ISBN-10's check may be X).
// A book without an ISBN-10 (979 prefix) has an empty `isbn10`.
struct ZoomQuery {
    std::string isbn13;
    std::string isbn10;
};

enum class ZoomOutcome {
    Records,   // the target holds the book: see `records`, `malformed`
    NoneHeld,  // the search found nothing
    Failed,    // no connection, a time-out, a diagnostic: see `reason`
    Busy,      // a diagnostic saying the target is busy: try again later
};

struct ZoomAnswer {
    ZoomOutcome outcome = ZoomOutcome::NoneHeld;
    // ISO 2709 without separators. UNIMARC: GBK (GB18030 for what GBK
    // lacks). MARC21: UTF-8 with leader position 9 'a'.
    std::vector<std::string> records;
    // Hits that were no ISO 2709 record, or a record of another syntax.
    int malformed = 0;
    // ASCII, for the log: what YAZ or the target said. Never the password.
    std::string reason;
};

class ZoomTarget {
public:
    // `source.url` must be one ParseTargetUrl reads.
    explicit ZoomTarget(SourceSettings source);
    ~ZoomTarget();
    ZoomTarget(const ZoomTarget&) = delete;
    ZoomTarget& operator=(const ZoomTarget&) = delete;

    // At most `maxRecords` records of the book, blocking for at most the
    // target's time-out.
    ZoomAnswer Search(const ZoomQuery& query);

private:
    struct Connection;
    SourceSettings m_source;
    std::unique_ptr<Connection> m_connection;
};

}  // namespace verode::net
