#pragma once

// The commands that set up a store and its four record databases: init,
// demo, and database list / set.

#include <string_view>

#include "admin/command_context.h"

namespace verode::service {

extern const std::string_view kInitHelp;
extern const std::string_view kDemoHelp;
extern const std::string_view kDatabaseHelp;

int RunInit(Command& c);
int RunDemo(Command& c);
int RunDatabase(Command& c);

}  // namespace verode::service
