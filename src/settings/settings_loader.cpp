#include "settings/settings_loader.h"

#include "settings/config_reader.h"
#include "settings/setting_keys.h"
#include "text/control_bytes.h"

namespace verode {

namespace {

// Stores one value; false (with the error set) when it is refused. The value
// is quoted in the message so that a stray blank, quote or control byte can
// be seen.
bool Store(const SettingKey& key, std::string_view value, std::string origin,
           LoadedSettings& loaded) {
    if (const std::optional<std::string> refused = key.store(value, loaded.settings)) {
        loaded.error = origin + "：" + std::string(key.name) + " 的值“" +
                       text::ShowControlBytes(value) + "”不可用：" + *refused;
        return false;
    }
    loaded.origins.insert_or_assign(std::string(key.name), std::move(origin));
    return true;
}

bool ReadFile(const ConfigFile& file, LoadedSettings& loaded) {
    const ConfigReadResult read = ReadConfigEntries(file.contents, file.name);
    if (!read) {
        loaded.error = read.error;
        return false;
    }
    for (const ConfigEntry& entry : read.entries) {
        const std::string place =
            text::ShowControlBytes(file.name) + ":" + std::to_string(entry.line);
        const SettingKey* key = FindSettingKey(entry.key);
        // A misspelt key would otherwise change nothing and leave the user
        // wondering why the setting has no effect.
        if (key == nullptr) {
            loaded.error = place + "：未知的设置项“" + text::ShowControlBytes(entry.key) + "”";
            return false;
        }
        if (!Store(*key, entry.value, place, loaded)) {
            return false;
        }
    }
    return true;
}

}  // namespace

LoadedSettings LoadSettings(const Settings& defaults, const SettingsLayers& layers) {
    LoadedSettings loaded{defaults, {}, {}};
    for (const SettingKey& key : SettingKeys()) {
        loaded.origins.emplace(std::string(key.name), std::string(kBuiltInOrigin));
    }
    for (const ConfigFile& file : layers.files) {
        if (!ReadFile(file, loaded)) {
            return loaded;
        }
    }
    if (layers.environment) {
        for (const SettingKey& key : SettingKeys()) {
            const std::optional<std::string> value = layers.environment(key.environment);
            if (value && !Store(key, *value, "环境变量 " + std::string(key.environment), loaded)) {
                return loaded;
            }
        }
    }
    if (layers.commandLineFile && !ReadFile(*layers.commandLineFile, loaded)) {
        return loaded;
    }
    for (const SettingValue& flag : layers.flags) {
        const SettingKey* key = FindSettingKey(flag.key);
        if (key == nullptr) {
            loaded.error = flag.origin + "：未知的设置项“" + text::ShowControlBytes(flag.key) + "”";
            return loaded;
        }
        if (!Store(*key, flag.value, flag.origin, loaded)) {
            return loaded;
        }
    }
    return loaded;
}

std::string FormatEffectiveSettings(const LoadedSettings& loaded) {
    std::size_t width = 0;
    for (const SettingKey& key : SettingKeys()) {
        width = std::max(width, key.name.size());
    }
    std::string out;
    for (const SettingKey& key : SettingKeys()) {
        const auto origin = loaded.origins.find(key.name);
        out += std::string(key.name) + std::string(width - key.name.size(), ' ') + " = " +
               key.show(loaded.settings) + "  （" +
               (origin == loaded.origins.end() ? std::string(kBuiltInOrigin) : origin->second) +
               "）\n";
    }
    return out;
}

}  // namespace verode
