#pragma once

// What the settings layers say of the record sources: `[source NAME]`
// sections key by key, the `sources` order, and the batch program's
// --source targets, put together into the ordered list the run asks once
// every layer is read (`sources` may name a section a later file writes).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/config_reader.h"
#include "settings/settings_loader.h"

namespace verode {

inline constexpr std::string_view kSourcesKey = "sources";
inline constexpr std::string_view kSourcesVariable = "VERODE_SOURCES";

// The key of LoadedSettings::origins that says where source NAME came from.
std::string SourceOriginKey(std::string_view name);

// Each method that can refuse gives false with `loaded.error` set, naming
// the place and key as every settings message does.
class SourceLayers {
public:
    // A `[source NAME]` heading at `place` ("file:line").
    void AddSection(std::string_view name, std::string place);
    // A key under a source section; `commandLineFile`: the file named for the
    // run, whose password is over the environment's.
    bool StoreKey(const ConfigEntry& entry, const std::string& place, bool commandLineFile,
                  LoadedSettings& loaded);
    // `sources` (or VERODE_SOURCES) from `origin`.
    bool StoreOrder(std::string_view value, std::string origin, LoadedSettings& loaded);
    // A target given by its URL, asked with the default settings.
    bool StoreFlag(const SettingValue& flag, LoadedSettings& loaded);
    // After the last layer: the passwords from the environment, the checks
    // that need every layer, and loaded.settings.sources in order.
    bool Finish(const EnvironmentLookup& environment, LoadedSettings& loaded);

private:
    struct DefinedSource {
        SourceSettings settings;
        std::vector<std::string> places;  // each heading, then its password's variable
        bool passwordFromCommandLineFile = false;
    };

    DefinedSource& Defined(std::string_view name);
    const DefinedSource* Find(std::string_view name) const;
    bool PutInOrder(LoadedSettings& loaded) const;

    std::vector<DefinedSource> m_defined;  // in the order their sections first appear
    std::optional<SettingValue> m_order;   // `sources` as written, and where
    std::vector<SettingValue> m_flagged;   // --source, in order
};

}  // namespace verode
