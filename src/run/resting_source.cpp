/*
 * Counts a source's failures in a row and, once the rule's limit is reached, answers Resting in
 * its place until the rest is over.
 */
#include "run/resting_source.h"

namespace verode::run {

namespace {

bool IsFailureOfTheSource(const SourceAnswer& answer) {
    switch (answer.failure) {
        case SourceFailure::RequestFailed:
        case SourceFailure::RecordMissing:
        case SourceFailure::AnswerCut:
        case SourceFailure::TargetFailed:
            return true;
        case SourceFailure::None:
            // An unanswered request arrives as NothingHeld with no failure set, so only this flag
            // tells it from a true miss.
            return answer.unanswered;
        case SourceFailure::Refused:
        case SourceFailure::Stopped:
        case SourceFailure::Resting:
            return false;
    }
    return false;
}

}  // namespace

RestingSource::RestingSource(std::unique_ptr<RecordSource> inner, RestRule rule, SteadyTime time)
    : m_inner(std::move(inner)), m_rule(rule), m_time(std::move(time)) {}

SourceAnswer RestingSource::RecordsFor(const IsbnQuery& query, SourceContext& context) {
    if (m_restUntil) {
        if (m_time.now() < *m_restUntil) {
            SourceAnswer resting;
            resting.outcome = SourceOutcome::Failed;
            resting.source = Name();
            resting.failure = SourceFailure::Resting;
            return resting;
        }
        m_restUntil.reset();
    }
    SourceAnswer answer = m_inner->RecordsFor(query, context);
    if (m_rule.restMinutes > 0 && IsFailureOfTheSource(answer)) {
        if (++m_failuresInRow >= m_rule.failuresInRow) {
            // Counting starts afresh after the rest: with a limit of 3, it takes three more
            // failures to begin another.
            m_failuresInRow = 0;
            m_restUntil = m_time.now() + std::chrono::minutes(m_rule.restMinutes);
            answer.restBegins = true;
        }
    } else if (answer.failure != SourceFailure::Stopped) {
        // An answer, even a refusal, breaks the row; a stop leaves the count as it was. With
        // restMinutes 0, failures come here too and never add up.
        m_failuresInRow = 0;
    }
    return answer;
}

}  // namespace verode::run
