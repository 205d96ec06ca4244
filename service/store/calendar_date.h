#pragma once

// Dates as the service keeps and answers them: "2027-12-31". The text sorts
// as the date does, so validity is compared as text in SQL and here.

#include <string>
#include <string_view>

#include "marc/record_builder.h"

namespace verode::service {

// The local date and time source; tests pass a fixed one.
using Clock = marc::Clock;

// "yyyy-mm-dd" naming a real day (leap years included), years 1000-9999.
bool IsCalendarDate(std::string_view text);

std::string DateText(const marc::LocalDateTime& at);             // "2027-12-31"
std::string DateTimeText(const marc::LocalDateTime& at);         // "2027-12-31 08:05:09"
std::string DateTextOfDayBefore(const marc::LocalDateTime& at);  // "2027-12-30"

}  // namespace verode::service
