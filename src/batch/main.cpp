/*
 * Answers a version request itself, before settings or a list are needed, and otherwise returns
 * RunBatch's result as the exit code.
 */
#include <cstdio>
#include <string>
#include <vector>

#include "batch/batch_run.h"
#include "terminal/version_request.h"
#include "verode/build_settings.h"

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (verode::terminal::AsksForVersion(arguments)) {
        // The length goes along, so the version text needs no terminating NUL.
        std::printf("verode-batch %.*s\n", static_cast<int>(verode::build::kVersion.size()),
                    verode::build::kVersion.data());
        return 0;
    }
    return verode::batch::RunBatch(arguments, stdout, stderr);
}
