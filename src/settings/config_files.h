#pragma once

// Where the installed program finds its configuration, and the reading of
// those files. Everything else about settings is in settings_loader.h.

#include <optional>
#include <string>
#include <vector>

#include "settings/settings_loader.h"

namespace verode {

// The machine-wide file, fixed by the build (normally /etc/verode/verode.conf).
std::string SystemConfigFile();

// $XDG_CONFIG_HOME/verode/verode.conf, or ~/.config/verode/verode.conf when
// XDG_CONFIG_HOME is unset, empty or relative; nothing without a home either.
std::optional<std::string> UserConfigFile(const EnvironmentLookup& environment);

// The process's own environment.
EnvironmentLookup ProcessEnvironment();

// The system file, the user file, `extraFile`, the process environment and
// `flags`, over the build's values. A system or user file that does not exist
// is skipped; an `extraFile` that does not exist, or any file that exists but
// cannot be read, is an error.
LoadedSettings LoadInstalledSettings(const std::vector<SettingValue>& flags = {},
                                     const std::optional<std::string>& extraFile = std::nullopt);

}  // namespace verode
