#include "terminal/command_line.h"

#include <getopt.h>

namespace verode::terminal {

namespace {

bool IsShortForm(int code) {
    return (code >= 'a' && code <= 'z') || (code >= 'A' && code <= 'Z');
}

}  // namespace

CommandLine ReadCommandLine(const std::vector<std::string>& arguments,
                            std::span<const OptionSpec> known) {
    std::vector<option> longOptions;
    // "-": operands come back in their place, so the order holds even under
    // POSIXLY_CORRECT; ":": a missing value is told apart from an unknown name.
    std::string shortOptions = "-:";
    for (const OptionSpec& wanted : known) {
        longOptions.push_back({wanted.name, wanted.takesValue ? required_argument : no_argument,
                               nullptr, wanted.code});
        if (IsShortForm(wanted.code)) {
            shortOptions += static_cast<char>(wanted.code);
            if (wanted.takesValue) {
                shortOptions += ':';
            }
        }
    }
    longOptions.push_back({nullptr, 0, nullptr, 0});

    // getopt_long may write to its argv, so it gets copies of its own.
    std::vector<std::string> copies{"program"};
    copies.insert(copies.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& s : copies) {
        argv.push_back(s.data());
    }
    argv.push_back(nullptr);
    const int argc = static_cast<int>(copies.size());

    CommandLine line;
    ::opterr = 0;  // the messages are the program's own
    ::optind = 0;  // 0, not 1: glibc then forgets everything of an earlier parse
    for (;;) {
        const int at = ::optind == 0 ? 1 : ::optind;
        const int code =
            ::getopt_long(argc, argv.data(), shortOptions.c_str(), longOptions.data(), nullptr);
        if (code == -1) {
            break;
        }
        if (code == 1) {
            line.operands.emplace_back(::optarg);
            continue;
        }
        // A long option is named by its whole word; a short one by its letter,
        // which may stand in a cluster ("-hx").
        const std::string word = argv[static_cast<size_t>(at)];
        const auto named = [&](int letter) {
            return word.rfind("--", 0) == 0 ? word
                                            : "-" + std::string(1, static_cast<char>(letter));
        };
        if (code == '?' || code == ':') {
            line.error = code == '?' ? OptionError::Unknown : OptionError::MissingValue;
            line.refused = named(::optopt);
            return line;
        }
        GivenOption given;
        given.code = code;
        given.typed = named(code);
        if (::optarg != nullptr) {
            given.value = ::optarg;
            given.valueInline = ::optarg != argv[static_cast<size_t>(::optind) - 1];
        }
        line.options.push_back(std::move(given));
    }
    for (int i = ::optind; i < argc; ++i) {
        line.operands.emplace_back(argv[static_cast<size_t>(i)]);
    }
    return line;
}

}  // namespace verode::terminal
