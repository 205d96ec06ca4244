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

// How a lookup that got as far as the hits ended.
enum class OpacEnd {
    Complete,        // every hit was read, or there was none, or a step failed
    HitPageCap,      // the hits went on past the pages one lookup may fetch
    Stopped,         // a stop was asked for between two hits
    ReceiverRefused  // the receiver of the records wanted no more
};

class OpacLookup {
public:
    // Called with every record as soon as it is built; false ends the lookup.
    using RecordReceiver = std::function<bool(std::string_view record)>;

    // `failurePause` is the window's pause after a failed request (it returns
    // early on a stop); `processMessages` keeps the window alive between hits;
    // `stopRequested` tells whether the user has asked for a stop, so that a
    // search claiming endless hits can still be left. Any of them may be
    // empty. At most `maxHitPages` MARC views are fetched for one ISBN.
    // `builder` must outlive the lookup.
    OpacLookup(std::string opacHost, PageFetcher fetcher, marc::RecordBuilder& builder,
               std::function<void()> failurePause, std::function<void()> processMessages,
               std::function<bool()> stopRequested = {}, int maxHitPages = 50);

    // The OPAC action address from a fresh entry page, or empty.
    std::string GetCsUrl() const;

    // Hands `receive` one record for every hit whose MARC view yields fields,
    // hit by hit, so that a search with many hits never holds them all.
    OpacEnd LookUpRecords(std::string_view text, const RecordReceiver& receive);

    // A record stream (each record followed by CR) with one record for every
    // hit whose MARC view yields fields; empty when nothing was found or a
    // step on the way failed.
    std::string GetOneIsbnData(std::string_view text);

private:
    std::string m_opacHost;
    PageFetcher m_fetcher;
    marc::RecordBuilder& m_builder;
    std::function<void()> m_failurePause;
    std::function<void()> m_processMessages;
    std::function<bool()> m_stopRequested;
    int m_maxHitPages;
};

}  // namespace verode::net
