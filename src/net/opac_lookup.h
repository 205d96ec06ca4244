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

class OpacLookup {
public:
    // `failurePause` is the window's pause after a failed request (it returns
    // early on a stop); `processMessages` keeps the window alive between hits.
    // Either may be empty. `builder` must outlive the lookup.
    OpacLookup(std::string opacHost, PageFetcher fetcher, marc::RecordBuilder& builder,
               std::function<void()> failurePause, std::function<void()> processMessages);

    // The OPAC action address from a fresh entry page, or empty.
    std::string GetCsUrl() const;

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
};

}  // namespace verode::net
