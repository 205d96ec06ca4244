#pragma once

#include <string>

#include "net/page_fetch.h"
#include "run/record_source.h"
#include "run/run_state.h"

namespace verode::run {

// The catalogue service: asked first, and the only source that charges the
// account for its answer.
class ServiceSource : public RecordSource {
public:
    // `login` is read anew at every request and must outlive the source.
    ServiceSource(std::string baseAddress, net::PageFetcher fetcher, const LoginState& login);

    std::string_view Name() const override { return "service"; }
    SourceAnswer RecordsFor(const IsbnQuery& query, SourceContext& context) override;

private:
    std::string m_baseAddress;
    net::PageFetcher m_fetcher;
    const LoginState& m_login;
};

}  // namespace verode::run
