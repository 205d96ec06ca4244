/*
 * Turns a map into a lookup function that can replace the process environment, so a test sees only
 * the variables it lists and leaves nothing to clean up.
 */
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "settings/settings_loader.h"

namespace verode::test {

// An environment holding exactly `variables`.
inline EnvironmentLookup Environment(std::map<std::string, std::string, std::less<>> variables) {
    // The closure owns the map, so the lookup stays valid after this function returns.
    return [variables = std::move(variables)](std::string_view name) -> std::optional<std::string> {
        const auto found = variables.find(name);
        return found == variables.end() ? std::nullopt : std::optional(found->second);
    };
}

}  // namespace verode::test
