#pragma once

#include <span>
#include <string>
#include <vector>

namespace verode::terminal {

// An option a program knows. A code that is a letter is also the option's
// short form (-h); the others should lie beyond any character (256 on).
struct OptionSpec {
    const char* name;
    bool takesValue;
    int code;
};

struct GivenOption {
    int code = 0;
    std::string typed;         // how it was named: "--db=2", "--db", or "-h" alone or in a cluster
    std::string value;         // empty for a flag
    bool valueInline = false;  // written into `typed` ("--db=2"), not the next argument
};

enum class OptionError { None, Unknown, MissingValue };

struct CommandLine {
    std::vector<GivenOption> options;   // in the order given
    std::vector<std::string> operands;  // the rest in order, all that follows "--" among them
    OptionError error = OptionError::None;
    std::string refused;  // what caused `error`: a long option as typed, a short one as "-x"

    explicit operator bool() const { return error == OptionError::None; }
};

// GNU style: "--name value" and "--name=value" alike, a name shortened while
// it stays unique, options and operands in any order, "--" ends the options.
// Stops at the first argument it refuses. `arguments` without the program's
// name.
CommandLine ReadCommandLine(const std::vector<std::string>& arguments,
                            std::span<const OptionSpec> known);

}  // namespace verode::terminal
