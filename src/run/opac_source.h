#pragma once

#include <string>

#include "marc/record_builder.h"
#include "net/opac_lookup.h"
#include "net/page_fetch.h"
#include "run/record_source.h"

namespace verode::run {

// The national library OPAC: its hits' MARC views, made records of our own.
// A record the builder could not make is handed on empty, so that the run
// reports it rather than taking the hit for no book.
class OpacSource : public RecordSource {
public:
    OpacSource(std::string opacHost, net::PageFetcher fetcher, std::string agencyName,
               marc::Clock clock, int maxHitPages);

    std::string_view Name() const override { return "opac"; }
    SourceAnswer RecordsFor(const IsbnQuery& query, SourceContext& context) override;

private:
    marc::RecordBuilder m_builder;
    net::OpacLookup m_lookup;
    int m_maxHitPages;
};

}  // namespace verode::run
