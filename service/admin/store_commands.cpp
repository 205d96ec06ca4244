#include "admin/store_commands.h"

#include <fstream>
#include <iterator>

#include "admin/record_import.h"

namespace verode::service {

const std::string_view kBackupHelp = R"(Usage: verode-service backup [--db FILE] COPY

Writes a consistent copy of the service database FILE to the new file COPY
(readable by its owner only), also while the service is serving: the copy
holds every change committed before it began. Copying the database file by
hand is not safe: changes still in FILE-wal would be missing. To restore,
stop the service, and put COPY in the place of FILE (removing FILE-wal and
FILE-shm). A PostgreSQL store is backed up with pg_dump instead.
)";

const std::string_view kRecordHelp =
    R"(Usage: verode-service record delete ISBN --database N [--db FILE]
       verode-service record replace ISBN --database N [--db FILE] RECORDS

delete   removes the records of database N (1-4) filed under ISBN
replace  removes them and imports the ISO 2709 records of the file RECORDS
         in their place, in one step: nothing changes unless every new
         record imports and one of them is filed under ISBN
)";

int RunBackup(Command& c) {
    if (c.args.positional.size() != 1) {
        return c.Usage("give the file to write the copy to", kBackupHelp);
    }
    auto store = OpenExisting(c.DatabaseFile());
    const std::string& copy = c.args.positional.front();
    if (const std::string why = store->BackUp(copy); !why.empty()) {
        return c.Fail(why);
    }
    c.env.out << "backed up to " << copy << "\n";
    return kDone;
}

int RunRecord(Command& c) {
    const auto& positional = c.args.positional;
    const std::string action = positional.empty() ? std::string() : positional[0];
    const bool replace = action == "replace";
    if ((action != "delete" && !replace) || positional.size() != (replace ? 3u : 2u)) {
        return c.Usage("give delete ISBN, or replace ISBN RECORDS", kRecordHelp);
    }
    const auto database = ParseWhole(c.args.Value("database"), 1, kDatabaseCount);
    if (!database) {
        return c.Usage("--database must be 1 to 4", kRecordHelp);
    }
    const auto keys = IsbnKeysOf(positional[1]);
    if (!keys) {
        return c.Usage(positional[1] + " is no ISBN", kRecordHelp);
    }
    const int number = static_cast<int>(*database);
    auto store = OpenExisting(c.DatabaseFile());
    if (!replace) {
        const std::int64_t removed = store->DeleteRecords(number, *keys);
        c.env.out << "deleted " << RecordCount(removed) << " of " << keys->isbn13
                  << " from database " << number << "\n";
        return removed > 0 ? kDone : kFailed;
    }
    std::ifstream in(positional[2], std::ios::binary);
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) {
        return c.Fail("cannot read " + positional[2]);
    }
    const ReplaceReport report = ReplaceRecords(*store, number, *keys, data, c.Now());
    for (const SkippedRecord& skipped : report.added.skipped) {
        c.env.out << "  skipped " << DescribeSkip(skipped) << "\n";
    }
    if (!report.refusal.empty()) {
        return c.Fail(report.refusal);
    }
    c.env.out << "replaced " << RecordCount(report.removed) << " of " << keys->isbn13
              << " in database " << number << " by " << report.added.imported << "\n";
    return kDone;
}

}  // namespace verode::service
