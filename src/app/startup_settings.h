#pragma once

#include <optional>

#include "app/desktop.h"
#include "settings/settings.h"

namespace verode::app {

// The settings the window starts with: the configuration files and the
// environment over the build's values. A bad value is shown in a box that
// names its place and key, and nothing comes back: the window must not open
// on a configuration read only in part.
std::optional<Settings> LoadStartupSettings(Desktop& desktop);

}  // namespace verode::app
