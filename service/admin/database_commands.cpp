#include "admin/database_commands.h"

#include <filesystem>
#include <string>
#include <system_error>

#include "admin/account_fields.h"
#include "admin/demo_database.h"
#include "settings/settings.h"
#include "store/open_store.h"
#include "store/sqlite_store.h"
#include "text/codepage.h"

namespace verode::service {

const std::string_view kInitHelp = R"(Usage: verode-service init [--db FILE]

Creates the database file with the four record databases (1 QMLib总库,
2 国图标准, 3 CALIS标准, 4 CIP数据), all allowing the OPAC search, no
records and no accounts. A file that is a service database already is left
as it is.
)";

const std::string_view kDemoHelp =
    R"(Usage: verode-service demo [--db FILE] [--replace] [--hash-cost N]

Creates a ready demo database: records of a handful of Chinese books built
from field lines, the ten CNMARC sample records, database 3 without OPAC
search, and the account "demo" with the password "demo1234" (or the one in
$VERODE_SERVICE_PASSWORD). Refuses an existing file unless --replace is given.
For trying the tool on this machine only: serve it on 127.0.0.1.
  --replace       delete an existing FILE first, if it is a demo database (its
                  one account is demo): a library's catalogue is never replaced
  --hash-cost N   yescrypt cost of the password hash, 1-11 (default 5)
)";

const std::string_view kDatabaseHelp =
    R"(Usage: verode-service database list [--db FILE]
       verode-service database set N --opac-fallback yes|no [--db FILE]

list  the four databases with their record counts and whether the tool may
      search the national library's OPAC for an ISBN the database lacks
set   allow (yes: the answer is empty) or forbid (no: the answer is NoNLC)
      that search for database N
)";

namespace {

void RemoveDatabaseFiles(const std::string& file) {
    for (const char* suffix : {"", "-wal", "-shm"}) {
        std::error_code ignored;
        std::filesystem::remove(file + suffix, ignored);
    }
}

// Whether the store at `location` can be opened as a catalogue this program
// reads. A server that cannot be reached holds none as far as the caller
// knows; the open that follows says why.
bool HoldsCatalogue(const std::string& location) {
    try {
        OpenCatalogueStore(location, CatalogueStore::OpenMode::Existing);
        return true;
    } catch (const StoreError&) {
        return false;
    }
}

// Whether the file is a demo database, which --replace may delete: a
// catalogue whose one account is the demo's. A library's catalogue, also
// one named by $VERODE_SERVICE_DB by mistake, has accounts of its own, and
// is left as it was, not even upgraded.
bool HoldsDemoOnly(const std::string& file) {
    try {
        const std::vector<std::string> codes = SqliteStore::AccountCodesOf(file);
        return codes.size() == 1 && codes[0] == kDemoAccountCode;
    } catch (const StoreError&) {
        return false;
    }
}

}  // namespace

int RunInit(Command& c) {
    auto store = OpenCatalogueStore(c.DatabaseFile(), CatalogueStore::OpenMode::Create);
    if (store->Initialise()) {
        c.env.out << "created " << ShownLocation(c.DatabaseFile()) << "\n";
    } else {
        c.env.out << ShownLocation(c.DatabaseFile())
                  << " is a service database already; nothing changed\n";
    }
    return kDone;
}

int RunDemo(Command& c) {
    const std::string file = c.DatabaseFile();
    const auto cost = c.HashCost();
    if (!cost) {
        return c.Usage("--hash-cost must be 1 to 11", kDemoHelp);
    }
    const std::string shown = ShownLocation(file);
    if (IsServerLocation(file)) {
        // A database on a server may be a library's working catalogue: the
        // demo, with its published password, goes only into one that holds
        // none, and nothing of a server's is ever removed from here.
        if (HoldsCatalogue(file)) {
            return c.Fail(shown +
                          " holds a catalogue already; build the demo in a new, empty database");
        }
    }
    DemoOptions options;
    options.agencyName = DefaultSettings().agencyName;
    options.clock = c.env.clock;
    options.hashCost = *cost;
    if (auto password = c.env.getEnv ? c.env.getEnv(kPasswordVariable) : std::nullopt) {
        FieldCheck check = CheckPassword(*password);
        if (!check) {
            return c.Fail(check.error);
        }
        options.password = check.gbk;
    }
    // Only once nothing given can fail the demo is the old file removed.
    if (std::error_code error; !IsServerLocation(file) && std::filesystem::exists(file, error)) {
        if (!c.args.Has("replace")) {
            return c.Fail(shown + " exists; give --replace to build the demo anew");
        }
        if (!HoldsDemoOnly(file)) {
            return c.Fail(shown +
                          " is no demo database (a catalogue whose one account is demo); "
                          "--replace deletes only a demo database");
        }
        RemoveDatabaseFiles(file);
    }
    try {
        auto store = OpenCatalogueStore(file, CatalogueStore::OpenMode::Create);
        store->Initialise();
        for (const std::string& line : FillDemoDatabase(*store, options)) {
            c.env.out << line << "\n";
        }
    } catch (const StoreError&) {
        // Half a demo is worse than none: the next attempt starts clean.
        if (!IsServerLocation(file)) {
            RemoveDatabaseFiles(file);
        }
        throw;
    }
    c.env.out << "demo database ready: " << shown << "\n";
    return kDone;
}

int RunDatabase(Command& c) {
    const auto& positional = c.args.positional;
    if (positional.size() == 1 && positional[0] == "list") {
        auto store = OpenExisting(c.DatabaseFile());
        for (const DatabaseInfo& info : store->ListDatabases()) {
            c.env.out << info.number << "\t" << text::GbkToUtf8(info.name) << "\t"
                      << RecordCount(info.recordCount) << "\t"
                      << (info.opacFallback ? "OPAC search allowed" : "no OPAC search (NoNLC)")
                      << "\n";
        }
        return kDone;
    }
    if (positional.size() == 2 && positional[0] == "set") {
        const auto database = ParseWhole(&positional[1], 1, kDatabaseCount);
        const std::string* fallback = c.args.Value("opac-fallback");
        if (!database || fallback == nullptr || (*fallback != "yes" && *fallback != "no")) {
            return c.Usage("give a database 1 to 4 and --opac-fallback yes|no", kDatabaseHelp);
        }
        auto store = OpenExisting(c.DatabaseFile());
        store->SetOpacFallback(static_cast<int>(*database), *fallback == "yes");
        c.env.out << "database " << *database << ": "
                  << (*fallback == "yes" ? "OPAC search allowed" : "no OPAC search (NoNLC)")
                  << "\n";
        return kDone;
    }
    return c.Usage("give list, or set N --opac-fallback yes|no", kDatabaseHelp);
}

}  // namespace verode::service
