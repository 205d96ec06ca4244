/*
 * Answers a version request at once; otherwise hands the arguments and a bundle of process
 * facilities (streams, environment lookup, password prompt, clock) to RunServiceCommand, whose
 * result becomes the exit status.
 */
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "admin/service_commands.h"
#include "admin/terminal_password.h"
#include "marc/record_builder.h"
#include "terminal/version_request.h"
#include "verode/build_settings.h"

int main(int argc, char** argv) {
    const std::vector<std::string> arguments(argv + 1, argv + argc);
    if (verode::terminal::AsksForVersion(arguments)) {
        std::cout << "verode-service " << verode::build::kVersion << "\n";
        return 0;
    }
    using namespace verode::service;
    CommandEnvironment environment{
        std::cout,
        std::cerr,
        [](std::string_view name) -> std::optional<std::string> {
            // getenv needs a terminated string, which a string_view does not promise, hence the
            // copy.
            const char* value = std::getenv(std::string(name).c_str());
            // A variable set to nothing comes back as an empty string, an unset one as nullopt.
            return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
        },
        ReadNewPasswordFromTerminal,
        verode::marc::SystemLocalTime,
        nullptr,
    };
    return RunServiceCommand(arguments, environment);
}
