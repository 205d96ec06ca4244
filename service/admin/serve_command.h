#pragma once

// Serving: serve, the HTTP server in front of the store until a stop
// signal.

#include <string_view>

#include "admin/command_context.h"

namespace verode::service {

extern const std::string_view kServeHelp;

int RunServe(Command& c);

}  // namespace verode::service
