#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "marc/record_builder.h"

namespace verode::batch {

enum ExitCode {
    kExitCompleted = 0,
    kExitBadArguments = 2,
    kExitService = 3,  // unreachable, version too low, or login refused
    kExitFile = 4,     // ISBN list missing, or a file could not be read or written
    // A run stopped by a signal: 128 + the signal's number, as shells expect.
    kExitInterrupted = 130,  // SIGINT
    kExitTerminated = 143,   // SIGTERM
};

// The whole batch program: arguments in, exit code out. The clock dates the
// records built from OPAC pages.
int RunBatch(const std::vector<std::string>& arguments, std::FILE* out, std::FILE* err,
             marc::Clock clock = marc::SystemLocalTime);

}  // namespace verode::batch
