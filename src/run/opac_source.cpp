/*
 * Turns one OPAC lookup into one SourceAnswer. RecordsFor lends the run's pause, keep-alive and
 * stop to the lookup, gathers the records it hands over, then translates the way the lookup ended
 * into an outcome. A failed end discards what was gathered, so the caller gets no partial set.
 */
#include "run/opac_source.h"

namespace verode::run {

// m_builder is declared before m_lookup, so it is already constructed when the lookup's
// constructor receives it.
OpacSource::OpacSource(std::string opacHost, net::PageFetcher fetcher, std::string agencyName,
                       marc::Clock clock, int maxHitPages)
    : m_builder(std::move(agencyName), std::move(clock)),
      m_lookup(std::move(opacHost), std::move(fetcher), m_builder, maxHitPages),
      m_maxHitPages(maxHitPages) {}

SourceAnswer OpacSource::RecordsFor(const IsbnQuery& query, SourceContext& context) {
    SourceAnswer result;
    result.source = Name();
    const net::LookupHooks hooks{[&context] { context.FailurePause(); },
                                 [&context] { context.KeepAlive(); },
                                 [&context] { return context.StopRequested(); }};
    const net::OpacEnd end = m_lookup.LookUpRecords(
        query.line,
        [&result](std::string_view record) {
            // Copied, as the answer outlives the view. An empty record is kept too: it makes the
            // list non-empty, so the outcome below is Records, not NothingHeld.
            result.records.emplace_back(record);
            return true;
        },
        hooks);
    switch (end) {
        case net::OpacEnd::HitPageFailed:
            result.outcome = SourceOutcome::Failed;
            result.failure = SourceFailure::RecordMissing;
            break;
        case net::OpacEnd::Stopped:
            result.outcome = SourceOutcome::Failed;
            result.failure = SourceFailure::Stopped;
            break;
        case net::OpacEnd::Unanswered:
            // Reported as none held, as it always has been; the source's
            // rest still counts it.
            result.outcome = SourceOutcome::NothingHeld;
            result.unanswered = true;
            break;
        case net::OpacEnd::HitPageCap:
            // Reaching the cap is no failure: with a cap of 20, the records gathered are kept and
            // hitLimit is 20.
            result.hitLimit = m_maxHitPages;
            [[fallthrough]];
        case net::OpacEnd::Complete:
        case net::OpacEnd::ReceiverRefused:
            result.outcome =
                result.records.empty() ? SourceOutcome::NothingHeld : SourceOutcome::Records;
            break;
    }
    if (result.outcome == SourceOutcome::Failed) {
        // All of the ISBN's records or none.
        result.records.clear();
    }
    return result;
}

}  // namespace verode::run
