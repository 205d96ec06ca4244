/*
 * Converts local times of the process's zone to epoch seconds and to ISO 8601 text with an offset.
 * TimestampOfLocalText checks and parses older text and hands it to TimestampText, which finds the
 * instant with mktime and formats it through localtime_r and TextOf. The zone is the C library's
 * process-wide setting, so the same input gives other results under another zone.
 */
#include "store/timestamp.h"

#include <chrono>
#include <cstdio>
#include <ctime>

#include "store/calendar_date.h"

namespace verode::service {

namespace {

std::string TextOf(const std::tm& local) {
    // tm_gmtoff is in seconds east of UTC. The sign is printed apart from the magnitude, as hours
    // alone would lose it: -1800 gives -30 minutes, then "-00:30".
    const long offsetMinutes = local.tm_gmtoff / 60;
    const long magnitude = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld",
                  local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                  local.tm_min, local.tm_sec, offsetMinutes < 0 ? '-' : '+', magnitude / 60,
                  magnitude % 60);
    return buffer;
}

// std::tm counts years from 1900 and months from 0, so June 2027 becomes 127 and 5. tm_gmtoff
// stays zero here.
std::tm TmOf(const marc::LocalDateTime& at) {
    std::tm local{};
    local.tm_year = at.year - 1900;
    local.tm_mon = at.month - 1;
    local.tm_mday = at.day;
    local.tm_hour = at.hour;
    local.tm_min = at.minute;
    local.tm_sec = at.second;
    local.tm_isdst = -1;  // the zone's rules decide, also in an hour that repeats
    return local;
}

// The instant of a local time of this process's zone; nothing when the
// system cannot tell it.
std::optional<std::int64_t> InstantOf(const marc::LocalDateTime& at) {
    std::tm local = TmOf(at);
    const std::time_t instant = std::mktime(&local);
    if (instant == static_cast<std::time_t>(-1)) {
        return std::nullopt;
    }
    return static_cast<std::int64_t>(instant);
}

}  // namespace

// Going through the instant finds the offset, and moves a time skipped by a change to summer time
// to one that exists. The fallback prints the fields unchanged with "+00:00".
std::string TimestampText(const marc::LocalDateTime& at) {
    if (const std::optional<std::int64_t> instant = InstantOf(at)) {
        return TimestampTextOfSeconds(*instant);
    }
    // Not for years 1000-9999 on a 64-bit time_t; the time as given then.
    return TextOf(TmOf(at));
}

std::int64_t EpochSecondsOf(const marc::LocalDateTime& at) {
    if (const std::optional<std::int64_t> instant = InstantOf(at)) {
        return *instant;
    }
    // The time as if in UTC then.
    using namespace std::chrono;
    // Whole days since 1970-01-01 in seconds, plus the time of day: 1970-01-02 01:00:00 gives
    // 86400 + 3600 = 90000.
    const sys_days day{year{at.year} / month{static_cast<unsigned>(at.month)} /
                       static_cast<unsigned>(at.day)};
    return duration_cast<seconds>(day.time_since_epoch()).count() + at.hour * 3600 +
           at.minute * 60 + at.second;
}

std::string TimestampTextOfSeconds(std::int64_t seconds) {
    const auto instant = static_cast<std::time_t>(seconds);
    std::tm local{};
    localtime_r(&instant, &local);
    return TextOf(local);
}

std::optional<std::string> TimestampOfLocalText(std::string_view text) {
    // The length is tested first, so that the fixed positions read below exist.
    if (text.size() != 19 || text[10] != ' ' || !IsCalendarDate(text.substr(0, 10)) ||
        text[13] != ':' || text[16] != ':') {
        return std::nullopt;
    }
    int field[3] = {};
    // The pairs start at 11, 14 and 17: "08:05:30" fills field with 8, 5 and 30.
    for (int i = 0; i < 3; ++i) {
        const char high = text[11 + 3 * i];
        const char low = text[12 + 3 * i];
        if (high < '0' || high > '9' || low < '0' || low > '9') {
            return std::nullopt;
        }
        field[i] = (high - '0') * 10 + (low - '0');
    }
    // Refuses 24:00:00 and a leap second's 60 as well.
    if (field[0] > 23 || field[1] > 59 || field[2] > 59) {
        return std::nullopt;
    }
    // Checks no characters itself; it relies on IsCalendarDate having accepted the date part.
    auto digits = [&](size_t at, size_t count) {
        int value = 0;
        for (size_t i = at; i < at + count; ++i) {
            value = value * 10 + (text[i] - '0');
        }
        return value;
    };
    return TimestampText(marc::LocalDateTime{digits(0, 4), digits(5, 2), digits(8, 2), field[0],
                                             field[1], field[2]});
}

}  // namespace verode::service
