#pragma once

#include <memory>

#include "net/page_fetch.h"
#include "run/pacer.h"
#include "run/record_source.h"

namespace verode::run {

// A source whose every search waits for its host's turn: one request per
// search, as a Z39.50 or SRU target is asked.
class PacedSource : public RecordSource {
public:
    PacedSource(std::unique_ptr<RecordSource> inner, std::shared_ptr<Pacer> pacer);

    std::string_view Name() const override { return m_inner->Name(); }
    SourceAnswer RecordsFor(const IsbnQuery& query, SourceContext& context) override;

private:
    std::unique_ptr<RecordSource> m_inner;
    std::shared_ptr<Pacer> m_pacer;
};

// A fetcher whose every request waits for the host's turn: for a source that
// makes several requests of one search, as the OPAC scrape does.
net::PageFetcher PacedFetcher(net::PageFetcher fetcher, std::shared_ptr<Pacer> pacer);

}  // namespace verode::run
