#pragma once

// The usage reports the clients sent: reports.

#include <string_view>

#include "admin/command_context.h"

namespace verode::service {

extern const std::string_view kReportsHelp;

int RunReports(Command& c);

}  // namespace verode::service
