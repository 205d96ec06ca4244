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
    Complete,         // every hit was read, or there was none
    Unanswered,       // the entry or search page did not arrive: no hit was seen
    HitPageCap,       // the hits went on past the pages one lookup may fetch
    HitPageFailed,    // the MARC view of a hit did not arrive: its record is missing
    ReceiverRefused,  // the receiver of the records wanted no more
    Stopped           // a stop came before a page: the records handed on are not all there are
};

// What the run lends a lookup while it works. Any of them may be empty.
struct LookupHooks {
    // The pause after a failed request; it returns early on a stop.
    std::function<void()> failurePause;
    // Keeps the window alive between hits.
    std::function<void()> processMessages;
    // Asked before every page the lookup fetches: true ends it there.
    std::function<bool()> stopRequested;
};

class OpacLookup {
public:
    // Called with every record as soon as it is built; false ends the lookup.
    // A record the builder could not make (one beyond ISO 2709's widths)
    // arrives empty, so that it is reported rather than taken for no book.
    using RecordReceiver = std::function<bool(std::string_view record)>;

    // A lookup reads at most `maxHitPages` MARC views. A stop is taken before
    // any page, so that an OPAC claiming endless hits does not hold the run;
    // the records handed on by then are not all of the line's, and the caller
    // is told so. `builder` must outlive the lookup.
    OpacLookup(std::string opacHost, PageFetcher fetcher, marc::RecordBuilder& builder,
               int maxHitPages = 50);

    // The OPAC action address from a fresh entry page, or empty.
    std::string GetCsUrl() const;

    // Hands `receive` one record for every hit whose MARC view yields fields,
    // hit by hit, so that a search with many hits never holds them all.
    OpacEnd LookUpRecords(std::string_view text, const RecordReceiver& receive,
                          const LookupHooks& hooks = {});

    // A record stream (each record followed by CR) with one record for every
    // hit whose MARC view yields fields; empty when nothing was found or a
    // step on the way failed, a hit's MARC view included, or a stop came.
    std::string GetOneIsbnData(std::string_view text, const LookupHooks& hooks = {});

private:
    std::string m_opacHost;
    PageFetcher m_fetcher;
    marc::RecordBuilder& m_builder;
    int m_maxHitPages;
};

}  // namespace verode::net
