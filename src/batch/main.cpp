#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "batch/batch_run.h"
#include "verode/build_settings.h"

int main(int argc, char** argv) {
    if (argc > 1 && std::string_view(argv[1]) == "--version") {
        std::printf("verode-batch %.*s\n", static_cast<int>(verode::build::kVersion.size()),
                    verode::build::kVersion.data());
        return 0;
    }
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    return verode::batch::RunBatch(arguments, stdout, stderr);
}
