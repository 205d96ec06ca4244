/*
 * Checks date text and writes dates and times as zero-padded text, largest unit first.
 * IsCalendarDate tests the shape, then reads the digits, then lets std::chrono judge whether the
 * day exists. The formatters print the fields they are given without checking them;
 * DateTextOfDayBefore passes its result through DateText, so both give the same form.
 */
#include "store/calendar_date.h"

#include <chrono>
#include <cstdio>

namespace verode::service {

namespace {

// Returns -1 at the first non-digit, a value no run of digits can give. The caller makes sure that
// at + count lies within the text.
int DigitsAt(std::string_view s, size_t at, size_t count) {
    int value = 0;
    for (size_t i = at; i < at + count; ++i) {
        if (s[i] < '0' || s[i] > '9') {
            return -1;
        }
        value = value * 10 + (s[i] - '0');
    }
    return value;
}

}  // namespace

bool IsCalendarDate(std::string_view text) {
    if (text.size() != 10 || text[4] != '-' || text[7] != '-') {
        return false;
    }
    const int year = DigitsAt(text, 0, 4);
    const int month = DigitsAt(text, 5, 2);
    const int day = DigitsAt(text, 8, 2);
    // The -1 of a non-digit fails here too, before the casts to unsigned below.
    if (year < 1000 || month < 1 || day < 1) {
        return false;
    }
    return std::chrono::year_month_day{std::chrono::year{year},
                                       std::chrono::month{static_cast<unsigned>(month)},
                                       std::chrono::day{static_cast<unsigned>(day)}}
        .ok();
}

std::string DateText(const marc::LocalDateTime& at) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", at.year, at.month, at.day);
    return buffer;
}

std::string DateTextOfDayBefore(const marc::LocalDateTime& at) {
    using namespace std::chrono;
    // sys_days counts whole days, so the subtraction crosses months and years: 2028-03-01 gives
    // 2028-02-29.
    const year_month_day before{sys_days{year{at.year} / month{static_cast<unsigned>(at.month)} /
                                         day{static_cast<unsigned>(at.day)}} -
                                days{1}};
    return DateText(marc::LocalDateTime{
        static_cast<int>(before.year()), static_cast<int>(static_cast<unsigned>(before.month())),
        static_cast<int>(static_cast<unsigned>(before.day())), 0, 0, 0});
}

std::string DateTimeText(const marc::LocalDateTime& at) {
    char buffer[48];
    std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d %02d:%02d:%02d", at.year, at.month, at.day,
                  at.hour, at.minute, at.second);
    return buffer;
}

}  // namespace verode::service
