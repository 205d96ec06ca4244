#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "admin/service_commands.h"
#include "admin/terminal_password.h"
#include "marc/record_builder.h"

int main(int argc, char** argv) {
    using namespace verode::service;
    CommandEnvironment environment{
        std::cout,
        std::cerr,
        [](std::string_view name) -> std::optional<std::string> {
            const char* value = std::getenv(std::string(name).c_str());
            return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
        },
        ReadNewPasswordFromTerminal,
        verode::marc::SystemLocalTime,
        nullptr,
    };
    return RunServiceCommand(std::vector<std::string>(argv + 1, argv + argc), environment);
}
