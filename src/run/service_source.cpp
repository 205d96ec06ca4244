#include "run/service_source.h"

#include "net/service_protocol.h"
#include "run/record_stream.h"

namespace verode::run {

ServiceSource::ServiceSource(std::string baseAddress, net::PageFetcher fetcher,
                             const LoginState& login)
    : m_baseAddress(std::move(baseAddress)), m_fetcher(std::move(fetcher)), m_login(login) {}

SourceAnswer ServiceSource::RecordsFor(const IsbnQuery& query, SourceContext& context) {
    const net::IsbnAnswer answer = net::ReadIsbnAnswer(
        m_fetcher(net::BuildIsbnRequest(m_baseAddress, m_login.code, m_login.password,
                                        context.DatabaseNumber(), query.isbn13),
                  false));
    SourceAnswer result;
    result.source = Name();
    switch (answer.outcome) {
        case net::IsbnOutcome::Failed:
            result.outcome = SourceOutcome::Failed;
            result.failure = SourceFailure::RequestFailed;
            break;
        case net::IsbnOutcome::Zero:
            result.outcome = SourceOutcome::Failed;
            result.failure = SourceFailure::Refused;
            break;
        case net::IsbnOutcome::Empty:
            result.outcome = SourceOutcome::NothingHeld;
            break;
        case net::IsbnOutcome::NoNlc:
            result.outcome = SourceOutcome::NothingHeld;
            result.askNoOther = true;
            break;
        case net::IsbnOutcome::Records: {
            // The service has charged for its answer, whatever the records
            // turn out to be.
            result.charged = true;
            // An answer that ends inside a record was cut on its way (by a
            // proxy that lost its connection), and the records before the
            // cut would pass the ISBN for done. A whole last record that only
            // lacks its CR is taken as it is.
            const std::vector<std::string_view> records = SplitAtCarriageReturns(answer.records);
            if (!answer.records.ends_with('\r') && !records.empty() &&
                !IsWellFormedRecord(records.back())) {
                result.outcome = SourceOutcome::Failed;
                result.failure = SourceFailure::AnswerCut;
                result.malformed = 1;
                break;
            }
            result.outcome = SourceOutcome::Records;
            result.records.assign(records.begin(), records.end());
            break;
        }
    }
    return result;
}

}  // namespace verode::run
