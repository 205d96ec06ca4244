#pragma once

// The keys of a `[source NAME]` section: how a written value is checked and
// stored into the source's settings, and how a source is shown.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "settings/settings.h"

namespace verode {

inline constexpr std::string_view kOpacSourceName = "opac";

struct SourceKey {
    std::string_view name;
    // Stores `value` (UTF-8, as written) or says why it cannot be used.
    std::optional<std::string> (*store)(std::string_view value, SourceSettings& source);
    std::string (*show)(const SourceSettings& source);  // UTF-8
    bool forOpac;  // the OPAC scrape takes it too (it has no address of its own)
    bool secret;   // its value is never quoted in a message nor shown
};

std::span<const SourceKey> SourceKeys();
const SourceKey* FindSourceKey(std::string_view name);

// A source named NAME, before any of its keys: the OPAC scrape's own pacing
// for "opac", the targets' defaults otherwise.
SourceSettings NewSource(std::string_view name);

// "url key=value …" with every key whose value differs from NewSource's, the
// password as asterisks; the OPAC scrape has no url.
std::string ShowSource(const SourceSettings& source);

// VERODE_SOURCE_<NAME>_PASSWORD: NAME upper-cased, '-' and '.' as '_'.
std::string SourcePasswordVariable(std::string_view name);

}  // namespace verode
