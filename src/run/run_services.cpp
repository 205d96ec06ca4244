#include "run/run_services.h"

#include "net/service_protocol.h"
#include "run/opac_source.h"
#include "run/service_source.h"

namespace verode::run {

RunServices MakeRunServices(const Settings& settings, net::PageFetcher fetcher, marc::Clock clock,
                            std::string ownVersion) {
    RunServices services;
    services.serviceBaseAddress = net::ServiceBaseAddress(settings.serviceHost);
    services.opacHost = settings.opacHost;
    services.agencyName = settings.agencyName;
    services.ownVersion = std::move(ownVersion);
    services.fetcher = std::move(fetcher);
    services.clock = std::move(clock);
    services.maxHitPages = settings.maxHitPages;
    services.alsoWrite = settings.alsoWrite;
    services.listEncoding = settings.listEncoding;
    return services;
}

std::vector<std::unique_ptr<RecordSource>> MakeRecordSources(const RunServices& services,
                                                             const LoginState& login) {
    std::vector<std::unique_ptr<RecordSource>> sources;
    sources.push_back(
        std::make_unique<ServiceSource>(services.serviceBaseAddress, services.fetcher, login));
    sources.push_back(std::make_unique<OpacSource>(services.opacHost, services.fetcher,
                                                   services.agencyName, services.clock,
                                                   services.maxHitPages));
    return sources;
}

}  // namespace verode::run
