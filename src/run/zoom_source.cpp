/*
 * Turns one ISBN query into a search of a single target and translates the target's answer into
 * the run's own outcomes. An ISBN costs at most two searches, the second only after a busy answer
 * and a pause. A stop request is looked for before each search, so a run told to stop sends no
 * further query from here.
 */
#include "run/zoom_source.h"

#include <utility>

#include "isbn/isbn10.h"

namespace verode::run {

namespace {

// The ten-digit form is derived from the text already stripped of hyphens: 978-0-306-40615-7 is
// first cut to 9780306406157.
net::ZoomQuery ZoomQueryFor(std::string_view isbn13) {
    net::ZoomQuery query;
    for (const char c : isbn13) {
        if (c != '-') {
            query.isbn13.push_back(c);
        }
    }
    query.isbn10 = isbn::GetIsbn10(query.isbn13);
    return query;
}

}  // namespace

// The name and the form are read before `source` is moved into the target, which holds only while
// the members stay declared in this order.
ZoomSource::ZoomSource(SourceSettings source)
    : m_name(source.name),
      m_form(source.syntax == RecordSyntax::Marc21 ? RecordForm::Marc21 : RecordForm::Unimarc),
      m_target(std::move(source)) {}

SourceAnswer ZoomSource::RecordsFor(const IsbnQuery& query, SourceContext& context) {
    SourceAnswer result;
    result.source = Name();
    result.form = m_form;
    if (context.StopRequested()) {
        result.outcome = SourceOutcome::Failed;
        result.failure = SourceFailure::Stopped;
        return result;
    }
    const net::ZoomQuery zoomQuery = ZoomQueryFor(query.isbn13);
    net::ZoomAnswer answer = m_target.Search(zoomQuery);
    if (answer.outcome == net::ZoomOutcome::Busy) {
        // A target short of resources for now is given the failure pause
        // and one more try, not the ISBN.
        context.FailurePause();
        if (context.StopRequested()) {
            result.outcome = SourceOutcome::Failed;
            result.failure = SourceFailure::Stopped;
            return result;
        }
        answer = m_target.Search(zoomQuery);
    }
    switch (answer.outcome) {
        case net::ZoomOutcome::Records:
            result.outcome = SourceOutcome::Records;
            result.records = std::move(answer.records);
            result.malformed = answer.malformed;
            break;
        case net::ZoomOutcome::NoneHeld:
            result.outcome = SourceOutcome::NothingHeld;
            break;
        case net::ZoomOutcome::Failed:
        // Busy gets this far only when the second search met it too.
        case net::ZoomOutcome::Busy:
            result.outcome = SourceOutcome::Failed;
            result.failure = SourceFailure::TargetFailed;
            result.reason = std::move(answer.reason);
            break;
    }
    return result;
}

}  // namespace verode::run
