#pragma once

// The command line of verode-service: serving and administration in one
// program, on one database file.

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "store/calendar_date.h"

namespace verode::service {

// Where the commands meet the outside world, so that tests can stand in.
struct CommandEnvironment {
    std::ostream& out;
    std::ostream& err;
    // An environment variable, or nothing when unset.
    std::function<std::optional<std::string>(std::string_view name)> getEnv;
    // A new password typed by the administrator (UTF-8): on a terminal without
    // echo and twice, otherwise one line of standard input; nothing when none
    // could be read or the two did not agree.
    std::function<std::optional<std::string>()> readNewPassword;
    Clock clock;
    // Polled while serving; serving ends when it returns true. Unset: serve
    // until SIGINT or SIGTERM.
    std::function<bool()> stopRequested;
};

inline constexpr std::string_view kDatabaseFileVariable = "VERODE_SERVICE_DB";
inline constexpr std::string_view kDefaultDatabaseFile = "verode-service.db";
// Where a password comes from when it is not typed; never from an argument.
inline constexpr std::string_view kPasswordVariable = "VERODE_SERVICE_PASSWORD";

// `args` without the program name. Returns the exit status: 0 done, 1 failed,
// 2 usage error. Never throws.
int RunServiceCommand(const std::vector<std::string>& args, CommandEnvironment& environment);

}  // namespace verode::service
