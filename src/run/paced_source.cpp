/*
 * Brackets a search, or a single page fetch, between the pacer's AwaitTurn and Done, so that the
 * interval runs from the end of one request to the start of the next.
 */
#include "run/paced_source.h"

namespace verode::run {

PacedSource::PacedSource(std::unique_ptr<RecordSource> inner, std::shared_ptr<Pacer> pacer)
    : m_inner(std::move(inner)), m_pacer(std::move(pacer)) {}

SourceAnswer PacedSource::RecordsFor(const IsbnQuery& query, SourceContext& context) {
    m_pacer->AwaitTurn();
    SourceAnswer answer = m_inner->RecordsFor(query, context);
    m_pacer->Done();
    return answer;
}

net::PageFetcher PacedFetcher(net::PageFetcher fetcher, std::shared_ptr<Pacer> pacer) {
    // Copies of this fetcher share one pacer, so their requests are spaced together.
    return [fetcher = std::move(fetcher), pacer = std::move(pacer)](std::string_view url,
                                                                    bool fromUtf8) {
        pacer->AwaitTurn();
        std::string page = fetcher(url, fromUtf8);
        pacer->Done();
        return page;
    };
}

}  // namespace verode::run
