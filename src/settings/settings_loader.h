#pragma once

// The effective settings: the build's values, then each configuration file,
// then the environment, then the batch program's flags, each layer over the
// one before. A pure function of what it is handed, so tests pass their own
// files and environment; config_files.h reads the real ones.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/settings.h"

namespace verode {

struct ConfigFile {
    std::string name;      // the path, for origins and messages
    std::string contents;  // UTF-8
};

// One value given for one key from outside the files (a flag), and where it
// came from, e.g. "参数 --agency".
struct SettingValue {
    std::string key;
    std::string value;
    std::string origin;
};

// The key of a flag that adds a Z39.50 or SRU target by its URL, with default
// settings, named by the URL and asked before the OPAC (verode-batch --source).
inline constexpr std::string_view kSourceUrlFlag = "source";

// The value of an environment variable, or nothing when it is not set.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

struct SettingsLayers {
    std::vector<ConfigFile> files;  // lowest first; only files that exist
    EnvironmentLookup environment;  // may be empty: no variables
    // A file named on the command line: chosen for this one run, so it
    // overrides the environment, and the flags override it.
    std::optional<ConfigFile> commandLineFile;
    std::vector<SettingValue> flags;
};

struct LoadedSettings {
    Settings settings;
    // Key → where its effective value came from: "内置" (the build),
    // "path:line", "环境变量 NAME" or the flag's own origin. "sources" is the
    // order's; "source NAME" lists every place that wrote source NAME,
    // separated by "，".
    std::map<std::string, std::string, std::less<>> origins;
    // Empty when every layer was read; otherwise the first refusal, naming
    // its place and key. The settings are then not to be used.
    std::string error;

    explicit operator bool() const { return error.empty(); }
};

inline constexpr std::string_view kBuiltInOrigin = "内置";

LoadedSettings LoadSettings(const Settings& defaults, const SettingsLayers& layers);

// One line a key, "key = value  （origin）", in UTF-8; then the order of the
// sources and one line a source with its url and what differs from the
// defaults (a password as asterisks).
std::string FormatEffectiveSettings(const LoadedSettings& loaded);

}  // namespace verode
