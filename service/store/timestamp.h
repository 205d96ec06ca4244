#pragma once

// Instants as the service keeps and shows them: ISO 8601 with the offset of
// the zone they were taken in, "2027-06-15T10:30:00+08:00", so that a report
// or an account change says when it happened also to a reader elsewhere or
// after a change of the server's zone. Calendar dates (validity, daily
// counts) stay "yyyy-mm-dd": they are days, not instants.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "marc/record_builder.h"

namespace verode::service {

// A local time of this process's zone with that zone's offset at the time.
std::string TimestampText(const marc::LocalDateTime& at);

// Seconds since the epoch, shown in this process's zone.
std::string TimestampTextOfSeconds(std::int64_t seconds);

// The instant of a local time of this process's zone, in seconds since the
// epoch: the same number for the same moment on every machine, whatever its
// zone, and steady across a change to or from summer time.
std::int64_t EpochSecondsOf(const marc::LocalDateTime& at);

// An older store's local time without offset, "yyyy-mm-dd hh:mm:ss", taken
// as a time of this process's zone; nothing when the text is not of that form.
std::optional<std::string> TimestampOfLocalText(std::string_view text);

}  // namespace verode::service
