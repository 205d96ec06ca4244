#pragma once

// The import of a records file into one of the four databases.

#include <string_view>

#include "admin/command_context.h"

namespace verode::service {

extern const std::string_view kImportHelp;

int RunImport(Command& c);

}  // namespace verode::service
