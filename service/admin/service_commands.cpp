#include "admin/service_commands.h"

#include <map>
#include <set>

#include "admin/account_commands.h"
#include "admin/command_context.h"
#include "admin/database_commands.h"
#include "admin/import_commands.h"
#include "admin/report_commands.h"
#include "admin/serve_command.h"
#include "admin/store_commands.h"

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

// "--name value", "--name=value" for options that take a value, "--name" for
// flags. Everything else is positional.
std::optional<ParsedArgs> ParseArgs(const std::vector<std::string>& args, size_t from,
                                    const std::set<std::string>& valueOptions,
                                    const std::set<std::string>& flagOptions, std::string& error) {
    ParsedArgs parsed;
    for (size_t i = from; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg.size() < 3 || arg.compare(0, 2, "--") != 0) {
            parsed.positional.push_back(arg);
            continue;
        }
        const size_t equals = arg.find('=');
        const std::string name =
            arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
        if (name == "help" || flagOptions.count(name) != 0) {
            if (equals != std::string::npos) {
                error = "--" + name + " takes no value";
                return std::nullopt;
            }
            parsed.flags.insert(name);
        } else if (name == "db" || valueOptions.count(name) != 0) {
            if (parsed.values.count(name) != 0) {
                error = "--" + name + " given twice";
                return std::nullopt;
            }
            if (equals != std::string::npos) {
                parsed.values[name] = arg.substr(equals + 1);
            } else if (i + 1 < args.size() && args[i + 1].rfind("--", 0) != 0) {
                parsed.values[name] = args[++i];
            } else {
                error = "--" + name + " needs a value";
                return std::nullopt;
            }
        } else {
            error = "unknown option --" + name;
            return std::nullopt;
        }
    }
    return parsed;
}

struct CommandInfo {
    std::string_view help;
    std::set<std::string> valueOptions;
    std::set<std::string> flagOptions;
    int (*run)(Command&);
    // How many arguments besides the options the command takes; -1 when it
    // checks them itself.
    int arguments = -1;
};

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
    if (parsed->Has("help")) {
        environment.out << info.help;
        return kDone;
    }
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
        return c.Fail(e.what());
    } catch (const std::exception& e) {
        return c.Fail(std::string("unexpected failure: ") + e.what());
    }
}

}  // namespace verode::service
