/*
 * Copies what a run needs from the settings into a RunServices and builds from it the list of
 * sources to ask, the catalogue service first. Each later source gets its own pacer and a
 * RestingSource around it, so limits and failures at one host do not hold up the others.
 */
#include "run/run_services.h"

#include "net/service_protocol.h"
#include "run/opac_source.h"
#include "run/paced_source.h"
#include "run/service_source.h"
#include "run/zoom_source.h"

namespace verode::run {

namespace {

constexpr std::string_view kOpacSourceName = "opac";

// One of the sources after the service, paced towards its host.
std::unique_ptr<RecordSource> MakePacedSource(const RunServices& services,
                                              const SourceSettings& source) {
    auto pacer =
        std::make_shared<Pacer>(source.minIntervalMs, source.maxPerMinute, services.steadyTime);
    // The exact name "opac" selects the scraper; a source of any other name is taken for a Z39.50
    // or SRU target.
    if (source.name == kOpacSourceName) {
        // Every page of the scrape goes to the host, not only its searches.
        return std::make_unique<OpacSource>(
            services.opacHost, PacedFetcher(services.fetcher, std::move(pacer)),
            services.agencyName, services.clock, services.maxHitPages);
    }
    // A target from makeTarget takes the place of the ZoomSource but is paced in the same way.
    return std::make_unique<PacedSource>(
        services.makeTarget ? services.makeTarget(source) : std::make_unique<ZoomSource>(source),
        std::move(pacer));
}

}  // namespace

RunServices MakeRunServices(const Settings& settings, net::PageFetcher fetcher, marc::Clock clock,
                            std::string ownVersion) {
    RunServices services;
    services.serviceBaseAddress = net::ServiceBaseAddress(settings.serviceHost);
    services.opacHost = settings.opacHost;
    services.agencyName = settings.agencyName;
    services.ownVersion = std::move(ownVersion);
    services.fetcher = std::move(fetcher);
    // Replaces the struct's default clock even if the one passed in is empty.
    services.clock = std::move(clock);
    services.maxHitPages = settings.maxHitPages;
    services.alsoWrite = settings.alsoWrite;
    services.listEncoding = settings.listEncoding;
    services.sources = settings.sources;
    services.rest = {settings.restAfterFailures, settings.restMinutes};
    return services;
}

std::vector<std::unique_ptr<RecordSource>> MakeRecordSources(const RunServices& services,
                                                             const LoginState& login) {
    std::vector<std::unique_ptr<RecordSource>> sources;
    // The service is never rested nor paced: without it there is no run.
    sources.push_back(
        std::make_unique<ServiceSource>(services.serviceBaseAddress, services.fetcher, login));
    for (const SourceSettings& source : services.sources) {
        // The rest goes around the pacing, so a resting source can be passed over without first
        // waiting for its pacer.
        sources.push_back(std::make_unique<RestingSource>(MakePacedSource(services, source),
                                                          services.rest, services.steadyTime));
    }
    return sources;
}

}  // namespace verode::run
