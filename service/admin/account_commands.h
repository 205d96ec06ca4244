#pragma once

// The accounts of the libraries: account add / set / bar / unbar / list /
// delete.

#include <string_view>

#include "admin/command_context.h"

namespace verode::service {

extern const std::string_view kAccountHelp;

int RunAccount(Command& c);

}  // namespace verode::service
