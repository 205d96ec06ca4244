#pragma once

// The fallback for an ISBN the catalogue service has no record of: search the
// national library OPAC, read the MARC view of every hit and build records of
// our own from them.

#include <functional>
#include <string>
#include <string_view>

#include "marc/record_builder.h"
#include "net/page_fetch.h"

namespace verode::net {

// How a lookup ended.
enum class OpacEnd {
    Complete,        // every hit was read, or there was none, or a step before the hits failed
    HitPageCap,      // the hits went on past the pages one lookup may fetch
    HitPageFailed,   // the MARC view of a hit did not arrive: its record is missing
    ReceiverRefused  // the receiver of the records wanted no more
};

class OpacLookup {
public:
    // Called with every record as soon as it is built; false ends the lookup.
    // A record the builder could not make (one beyond ISO 2709's widths)
    // arrives empty, so that it is reported rather than taken for no book.
    using RecordReceiver = std::function<bool(std::string_view record)>;

    // `failurePause` is the window's pause after a failed request (it returns
    // early on a stop); `processMessages` keeps the window alive between hits.
    // Either may be empty. A stop is not looked at between hits: a lookup
    // that has found hits reads them all, up to `maxHitPages` MARC views, so
    // that an ISBN is never left with only some of its records. `builder`
    // must outlive the lookup.
    OpacLookup(std::string opacHost, PageFetcher fetcher, marc::RecordBuilder& builder,
               std::function<void()> failurePause, std::function<void()> processMessages,
               int maxHitPages = 50);

    // The OPAC action address from a fresh entry page, or empty.
    std::string GetCsUrl() const;

    // Hands `receive` one record for every hit whose MARC view yields fields,
    // hit by hit, so that a search with many hits never holds them all.
    OpacEnd LookUpRecords(std::string_view text, const RecordReceiver& receive);

    // A record stream (each record followed by CR) with one record for every
    // hit whose MARC view yields fields; empty when nothing was found or a
    // step on the way failed, a hit's MARC view included.
    std::string GetOneIsbnData(std::string_view text);

private:
    std::string m_opacHost;
    PageFetcher m_fetcher;
    marc::RecordBuilder& m_builder;
    std::function<void()> m_failurePause;
    std::function<void()> m_processMessages;
    int m_maxHitPages;
};

}  // namespace verode::net
