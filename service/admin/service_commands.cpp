/*
 * Turns an argument list into one run of a command. The first argument picks a row of the command
 * table, and the rest are parsed against the options which that row declares. Usage mistakes and
 * requests for help are answered here, so a row's function starts with options already checked by
 * name and form, though not by the meaning of their values. The parser prints nothing: it hands
 * back an error text, which the dispatcher shows above the command's help. Exceptions from the
 * command end here as a failure message.
 */
#include "admin/service_commands.h"

#include <algorithm>
#include <map>
#include <set>

#include "admin/account_commands.h"
#include "admin/command_context.h"
#include "admin/database_commands.h"
#include "admin/import_commands.h"
#include "admin/report_commands.h"
#include "admin/serve_command.h"
#include "admin/store_commands.h"
#include "terminal/command_line.h"

namespace verode::service {

namespace {

constexpr std::string_view kMainHelp = R"(Usage: verode-service <command> [options]

The VeRode catalogue service (GET /VeRode.asp) and its administration.

Commands:
  init       create an empty service database
  demo       create a ready demo database
  import     load ISO 2709 records into one of the four databases
  database   list the databases; allow or forbid their OPAC search
  record     delete or replace the records of one ISBN
  account    add, change, bar, unbar, unlock, delete and list accounts
  reports    show the usage reports that clients sent
  backup     write a consistent copy of the database, also while serving
  serve      answer the tool's requests

Every command takes --db FILE (default: $VERODE_SERVICE_DB, else
verode-service.db) and --help. FILE may also be a PostgreSQL database,
given as postgresql://USER@HOST:PORT/DATABASE (libpq's URI form).
)";

// "--name" without what follows its "=": "--db=x" names "--db".
std::string OptionNamed(const std::string& typed) {
    // Without "=" find gives npos, and substr then returns the whole text.
    return typed.substr(0, typed.find('='));
}

// "--name value" and "--name=value" for options that take a value, "--name"
// for flags, "--" before operands that look like options; every other
// argument is positional.
std::optional<ParsedArgs> ParseArgs(const std::vector<std::string>& args, size_t from,
                                    const std::set<std::string>& valueOptions,
                                    const std::set<std::string>& flagOptions, std::string& error) {
    // Codes handed out start above every single-character code, so none can collide with 'h'. Each
    // new option takes 256 plus the current list size: --db has 256, and the first option from the
    // command's sets gets 258, as two entries are already present.
    constexpr int kFirstCode = 256;
    std::vector<terminal::OptionSpec> known{{"help", false, 'h'}, {"db", true, kFirstCode}};
    for (const std::string& name : valueOptions) {
        // The pointer leads into the caller's set, which outlives `known`.
        known.push_back({name.c_str(), true, kFirstCode + static_cast<int>(known.size())});
    }
    for (const std::string& name : flagOptions) {
        known.push_back({name.c_str(), false, kFirstCode + static_cast<int>(known.size())});
    }
    const terminal::CommandLine line = terminal::ReadCommandLine(
        std::vector<std::string>(args.begin() + static_cast<std::ptrdiff_t>(from), args.end()),
        known);

    ParsedArgs parsed;
    // These checks run before the line's own refusal is looked at, so a fault found here is the
    // one reported.
    for (const terminal::GivenOption& given : line.options) {
        // The result is used without a test for end(): each given code must be one from `known`.
        const auto option = std::find_if(known.begin(), known.end(),
                                         [&](const auto& k) { return k.code == given.code; });
        const std::string name = option->name;
        // A shortened name is not taken: "--pass SECRET" must be refused, not
        // read as --password followed by an argument.
        if (given.typed.rfind("--", 0) == 0 && OptionNamed(given.typed) != "--" + name) {
            error = "unknown option " + OptionNamed(given.typed);
            return std::nullopt;
        }
        if (!option->takesValue) {
            parsed.flags.insert(name);
            continue;
        }
        // "--db --help" most likely means a forgotten value, so a separate word starting with "--"
        // is refused. "--db=--odd" states its value plainly and passes.
        if (!given.valueInline && given.value.rfind("--", 0) == 0) {
            error = "--" + name + " needs a value";
            return std::nullopt;
        }
        // emplace leaves an existing entry alone and reports false, so "--db a --db b" is an error
        // instead of one value silently winning.
        if (!parsed.values.emplace(name, given.value).second) {
            error = "--" + name + " given twice";
            return std::nullopt;
        }
    }
    if (!line) {
        const std::string named = OptionNamed(line.refused);
        // Compares whole names, so a shortened option counts as unknown here too.
        const auto names = [&](bool takesValue) {
            return std::any_of(known.begin(), known.end(), [&](const auto& k) {
                return k.takesValue == takesValue && named == "--" + std::string(k.name);
            });
        };
        if (line.error == terminal::OptionError::MissingValue && names(true)) {
            error = named + " needs a value";
        } else if (named != line.refused && names(false)) {
            // "--quiet=1" lands here: the name without its value differs from what was refused,
            // and it is a flag.
            error = named + " takes no value";
        } else {
            error = "unknown option " + named;
        }
        return std::nullopt;
    }
    parsed.positional = line.operands;
    return parsed;
}

// One row of the command table. `arguments` is an upper limit, so 0 refuses any positional
// argument; rows that leave it out get -1.
struct CommandInfo {
    std::string_view help;
    std::set<std::string> valueOptions;
    std::set<std::string> flagOptions;
    int (*run)(Command&);
    // How many arguments besides the options the command takes; -1 when it
    // checks them itself.
    int arguments = -1;
};

// Built on the first call and not at program start, because the help texts are defined in other
// source files whose initialization order is not fixed relative to this one.
const std::map<std::string, CommandInfo, std::less<>>& Commands() {
    static const std::map<std::string, CommandInfo, std::less<>> commands = {
        {"init", {kInitHelp, {}, {}, RunInit, 0}},
        {"demo", {kDemoHelp, {"hash-cost"}, {"replace"}, RunDemo, 0}},
        {"import", {kImportHelp, {"database"}, {}, RunImport}},
        {"database", {kDatabaseHelp, {"opac-fallback"}, {}, RunDatabase}},
        {"account",
         {kAccountHelp,
          {"name", "valid-until", "allowance", "add-allowance", "hash-cost"},
          {"password"},
          RunAccount}},
        {"reports", {kReportsHelp, {"limit"}, {}, RunReports, 0}},
        {"record", {kRecordHelp, {"database"}, {}, RunRecord}},
        {"backup", {kBackupHelp, {}, {}, RunBackup}},
        {"serve",
         {kServeHelp,
          {"bind", "port", "client-version", "anonymous-daily", "reports-daily",
           "reports-daily-total", "threads", "trusted-proxy", "tls-cert", "tls-key",
           "queue-timeout", "tls-handshakes"},
          {"quiet"},
          RunServe,
          0}},
    };
    return commands;
}

}  // namespace

int RunServiceCommand(const std::vector<std::string>& args, CommandEnvironment& environment) {
    // Help that was asked for goes to standard output with success; a bare call gets the same text
    // on the error stream as a usage error.
    if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        (args.empty() ? environment.err : environment.out) << kMainHelp;
        return args.empty() ? kUsage : kDone;
    }
    const auto command = Commands().find(args[0]);
    if (command == Commands().end()) {
        environment.err << "verode-service: unknown command " << args[0] << "\n\n" << kMainHelp;
        return kUsage;
    }
    const CommandInfo& info = command->second;
    const auto wrongUse = [&](std::string_view why) {
        environment.err << "verode-service " << args[0] << ": " << why << "\n\n" << info.help;
        return kUsage;
    };
    std::string error;
    const auto parsed = ParseArgs(args, 1, info.valueOptions, info.flagOptions, error);
    if (!parsed) {
        return wrongUse(error);
    }
    // Tested before the argument count, so "init extra --help" still shows the help. An option
    // error on the same line comes first, though, since parsing has already ended by then.
    if (parsed->Has("help")) {
        environment.out << info.help;
        return kDone;
    }
    // With a limit of n, the item at index n is the first one too many: for "init x" the limit is
    // 0, one argument exceeds it, and the message names "x".
    if (info.arguments >= 0 && parsed->positional.size() > static_cast<size_t>(info.arguments)) {
        return wrongUse("unexpected argument " +
                        parsed->positional[static_cast<size_t>(info.arguments)]);
    }
    if (const std::string* db = parsed->Value("db"); db != nullptr && db->empty()) {
        // SQLite would take an empty name for a database of its own that
        // vanishes when the command ends, and the command would seem to work.
        return wrongUse("--db needs a file or a postgresql:// location");
    }
    Command c{environment, *parsed};
    try {
        return info.run(c);
    } catch (const StoreError& e) {
        // The store's errors are caught first, so their text is shown without the "unexpected
        // failure" prefix.
        return c.Fail(e.what());
    } catch (const std::exception& e) {
        return c.Fail(std::string("unexpected failure: ") + e.what());
    }
}

}  // namespace verode::service
