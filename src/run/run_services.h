#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "marc/record_builder.h"
#include "net/page_fetch.h"
#include "run/pacer.h"
#include "run/record_source.h"
#include "run/resting_source.h"
#include "run/run_state.h"
#include "settings/settings.h"

namespace verode::run {

// Where a run sends its requests and how it builds records of its own.
struct RunServices {
    std::string serviceBaseAddress;  // ends with "?"
    std::string opacHost;
    std::string agencyName;  // GBK
    std::string ownVersion;  // the program's version, "1.3"
    net::PageFetcher fetcher;
    marc::Clock clock = marc::SystemLocalTime;
    int maxHitPages = 50;  // OPAC MARC views fetched for one ISBN at most
    // Record files written beside the records file, from the same records.
    std::vector<ExportForm> alsoWrite;
    // How the ISBN list's bytes are read.
    ListEncoding listEncoding = ListEncoding::Auto;
    // Asked in this order for an ISBN the service sends elsewhere.
    std::vector<SourceSettings> sources = {OpacSourceSettings()};
    // When a source that keeps failing is left alone.
    RestRule rest;
    // The time the sources' pacing and rests go by.
    SteadyTime steadyTime;
    // Makes the source of a Z39.50 or SRU target; empty: ZoomSource. Tests
    // put targets of their own here.
    std::function<std::unique_ptr<RecordSource>(const SourceSettings&)> makeTarget;
};

// A run's services as the settings name them. The fetcher and the clock are
// the program's own; `ownVersion` is what the version request is checked against.
RunServices MakeRunServices(const Settings& settings, net::PageFetcher fetcher, marc::Clock clock,
                            std::string ownVersion);

// The sources a run asks for an ISBN's records, in the order it asks them:
// the service, then `services.sources`, each paced and rested on its own.
// `login` must outlive them.
std::vector<std::unique_ptr<RecordSource>> MakeRecordSources(const RunServices& services,
                                                             const LoginState& login);

}  // namespace verode::run
