#pragma once

// Every setting a file, the environment or a flag may change: its key in the
// files, its environment variable, how a written value is checked and stored,
// and how the effective value is shown.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "settings/settings.h"

namespace verode {

struct SettingKey {
    std::string_view name;         // key in the files
    std::string_view environment;  // VERODE_...
    // Stores `value` (UTF-8, as written) or says why it cannot be used.
    std::optional<std::string> (*store)(std::string_view value, Settings& settings);
    std::string (*show)(const Settings& settings);  // UTF-8
};

std::span<const SettingKey> SettingKeys();
const SettingKey* FindSettingKey(std::string_view name);

}  // namespace verode
