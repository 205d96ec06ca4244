/*
 * Checks that a version request is recognised by the exact word --version, wherever it stands
 * before a "--".
 */
#include "terminal/version_request.h"

#include <gtest/gtest.h>

namespace verode::terminal {
namespace {

// Position does not matter, so operands may come first, but spelling does: "--vers", "-version"
// and "--version=1" are all turned down. After "--" the same word is an operand.
TEST(AsksForVersion, FindsTheRequestAnywhereBeforeTheEndOfOptions) {
    const struct {
        const char* what;
        std::vector<std::string> arguments;
        bool asks;
    } kCases[] = {
        {"alone", {"--version"}, true},
        {"after other options", {"--iso", "--version"}, true},
        {"after a command and its operands", {"account", "add", "lib01", "--version"}, true},
        {"before the list", {"--version", "list.txt"}, true},
        {"nothing given", {}, false},
        {"other options only", {"--iso", "list.txt"}, false},
        {"after --, it names a file", {"--", "--version"}, false},
        {"with a value, it is another word", {"--version=1"}, false},
        {"shortened", {"--vers"}, false},
        {"single dash", {"-version"}, false},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(AsksForVersion(c.arguments), c.asks) << c.what;
    }
}

}  // namespace
}  // namespace verode::terminal
