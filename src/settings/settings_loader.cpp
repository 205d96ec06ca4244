/*
 * Builds the effective settings by applying the layers from lowest to highest and recording for
 * each key which layer spoke last. Ordinary values go through Store straight into the result,
 * while everything about sources is collected in a SourceLayers and resolved by its Finish after
 * the last layer. The first refusal sets the error and ends the loading, so the result may then
 * hold values from only some layers. FormatEffectiveSettings prints a loaded result together with
 * the recorded origins.
 */
#include "settings/settings_loader.h"

#include <algorithm>

#include "settings/config_reader.h"
#include "settings/setting_keys.h"
#include "settings/source_keys.h"
#include "settings/source_layers.h"
#include "text/control_bytes.h"

namespace verode {

namespace {

// Stores one value; false (with the error set) when it is refused. The value
// is quoted in the message so that a stray blank, quote or control byte can
// be seen.
bool Store(const SettingKey& key, std::string_view value, std::string origin,
           LoadedSettings& loaded) {
    // The key's own store function both checks the value and writes it into the settings, so a
    // value that passes is already in place when the origin is recorded.
    if (const std::optional<std::string> refused = key.store(value, loaded.settings)) {
        loaded.error = origin + "：" + std::string(key.name) + " 的值“" +
                       text::ShowControlBytes(value) + "”不可用：" + *refused;
        return false;
    }
    // Replaces the origin left by a lower layer, just as the value itself was replaced. The origin
    // is moved from only here, after the error path that still needs it.
    loaded.origins.insert_or_assign(std::string(key.name), std::move(origin));
    return true;
}

// Returns false with the error set at the first entry that is refused; entries before it stay
// stored. commandLineFile matters only for source passwords, which such a file protects from the
// environment.
bool ReadFile(const ConfigFile& file, bool commandLineFile, SourceLayers& sources,
              LoadedSettings& loaded) {
    const ConfigReadResult read = ReadConfigEntries(file.contents, file.name);
    if (!read) {
        loaded.error = read.error;
        return false;
    }
    const std::string shownName = text::ShowControlBytes(file.name);
    // Sections are registered before any entry is stored, so one without keys still counts as a
    // source, and its place is known when a message needs it.
    for (const ConfigSourceSection& section : read.sources) {
        sources.AddSection(section.name, shownName + ":" + std::to_string(section.line));
    }
    for (const ConfigEntry& entry : read.entries) {
        const std::string place = shownName + ":" + std::to_string(entry.line);
        if (!entry.source.empty()) {
            if (!sources.StoreKey(entry, place, commandLineFile, loaded)) {
                return false;
            }
            continue;
        }
        // The order of the sources has no SettingKey, so it must be caught before the lookup
        // below, which would report it as unknown.
        if (entry.key == kSourcesKey) {
            if (!sources.StoreOrder(entry.value, place, loaded)) {
                return false;
            }
            continue;
        }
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
    // Each key starts with the built-in origin, so a key that no layer mentions still has one to
    // show.
    for (const SettingKey& key : SettingKeys()) {
        loaded.origins.emplace(std::string(key.name), std::string(kBuiltInOrigin));
    }
    loaded.origins.emplace(std::string(kSourcesKey), std::string(kBuiltInOrigin));
    SourceLayers sources;
    for (const ConfigFile& file : layers.files) {
        if (!ReadFile(file, false, sources, loaded)) {
            return loaded;
        }
    }
    if (layers.environment) {
        for (const SettingKey& key : SettingKeys()) {
            const std::optional<std::string> value = layers.environment(key.environment);
            // A variable that is returned as empty text is still a value: it goes to Store like
            // the rest and overrides the files if accepted.
            if (value && !Store(key, *value, "环境变量 " + std::string(key.environment), loaded)) {
                return loaded;
            }
        }
        const std::optional<std::string> order = layers.environment(kSourcesVariable);
        if (order &&
            !sources.StoreOrder(*order, "环境变量 " + std::string(kSourcesVariable), loaded)) {
            return loaded;
        }
    }
    if (layers.commandLineFile && !ReadFile(*layers.commandLineFile, true, sources, loaded)) {
        return loaded;
    }
    for (const SettingValue& flag : layers.flags) {
        if (flag.key == kSourceUrlFlag) {
            if (!sources.StoreFlag(flag, loaded)) {
                return loaded;
            }
            continue;
        }
        const SettingKey* key = FindSettingKey(flag.key);
        if (key == nullptr) {
            loaded.error = flag.origin + "：未知的设置项“" + text::ShowControlBytes(flag.key) + "”";
            return loaded;
        }
        if (!Store(*key, flag.value, flag.origin, loaded)) {
            return loaded;
        }
    }
    // The returned bool can be ignored because a refusal also sets loaded.error, which is what the
    // caller tests.
    sources.Finish(layers.environment, loaded);
    return loaded;
}

std::string FormatEffectiveSettings(const LoadedSettings& loaded) {
    std::size_t width = 0;
    for (const SettingKey& key : SettingKeys()) {
        width = std::max(width, key.name.size());
    }
    const auto origin = [&loaded](std::string_view key) {
        const auto found = loaded.origins.find(key);
        return found == loaded.origins.end() ? std::string(kBuiltInOrigin) : found->second;
    };
    const auto line = [width](std::string_view name, std::string_view value,
                              std::string_view from) {
        // The sizes are unsigned, so min keeps a name longer than the column from wrapping round
        // to a huge count. With a width of 20, a name of 7 bytes gets 13 blanks and one of 25 gets
        // none.
        return std::string(name) + std::string(width - std::min(width, name.size()), ' ') + " = " +
               std::string(value) + "  （" + std::string(from) + "）\n";
    };
    std::string out;
    for (const SettingKey& key : SettingKeys()) {
        out += line(key.name, key.show(loaded.settings), origin(key.name));
    }
    std::string names;
    for (const SourceSettings& source : loaded.settings.sources) {
        names += (names.empty() ? "" : ", ") + source.name;
    }
    out += line(kSourcesKey, names, origin(kSourcesKey));
    // These names were not counted in the width, so a long "source NAME" pushes its own line to
    // the right.
    for (const SourceSettings& source : loaded.settings.sources) {
        out += line(SourceOriginKey(source.name), ShowSource(source),
                    origin(SourceOriginKey(source.name)));
    }
    return out;
}

}  // namespace verode
