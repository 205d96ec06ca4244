/*
 * Compares whole arguments, so a shortened "--vers" does not count, and stops with false at the
 * first "--".
 */
#include "terminal/version_request.h"

namespace verode::terminal {

bool AsksForVersion(const std::vector<std::string>& arguments) {
    for (const std::string& argument : arguments) {
        if (argument == "--") {
            return false;
        }
        if (argument == "--version") {
            return true;
        }
    }
    return false;
}

}  // namespace verode::terminal
