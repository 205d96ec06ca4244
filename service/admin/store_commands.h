#pragma once

// The commands that look after the store itself and its records one by one:
// backup, and record delete / replace.

#include <string_view>

#include "admin/command_context.h"

namespace verode::service {

extern const std::string_view kBackupHelp;
extern const std::string_view kRecordHelp;

int RunBackup(Command& c);
int RunRecord(Command& c);

}  // namespace verode::service
