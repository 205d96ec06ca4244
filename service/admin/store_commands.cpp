/*
 * Backs up the store, and deletes or replaces the records filed under one ISBN. Both commands
 * check their arguments before they open the store, so a usage mistake never touches it. The store
 * and the import code do the work; the functions here turn their results into messages and an exit
 * status.
 */
#include "admin/store_commands.h"

#include "admin/record_import.h"
#include "admin/records_file.h"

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
replace  removes them and imports the records of the file RECORDS (in the
         forms import takes) in their place, in one step: nothing changes
         unless every new record imports and one of them is filed under ISBN
)";

int RunBackup(Command& c) {
    if (c.args.positional.size() != 1) {
        return c.Usage("give the file to write the copy to", kBackupHelp);
    }
    auto store = OpenExisting(c.DatabaseFile());
    const std::string& copy = c.args.positional.front();
    // BackUp returns the reason for a failure, and an empty text means success.
    if (const std::string why = store->BackUp(copy); !why.empty()) {
        return c.Fail(why);
    }
    c.env.out << "backed up to " << copy << "\n";
    return kDone;
}

int RunRecord(Command& c) {
    const auto& positional = c.args.positional;
    // Without arguments the action stays empty, which matches neither word and so ends in the
    // usage error below.
    const std::string action = positional.empty() ? std::string() : positional[0];
    const bool replace = action == "replace";
    // The action itself is counted: delete needs two arguments, replace a third for the records
    // file.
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
    // The cast cannot lose anything, as the number was already limited to 1 up to kDatabaseCount.
    const int number = static_cast<int>(*database);
    auto store = OpenExisting(c.DatabaseFile());
    if (!replace) {
        const std::int64_t removed = store->DeleteRecords(number, *keys);
        // Finding nothing to delete is a failure, so that a script notices a wrong ISBN or
        // database number.
        if (removed == 0) {
            return c.Fail("database " + std::to_string(number) + " holds no record of " +
                          keys->isbn13 + "; nothing deleted");
        }
        c.env.out << "deleted " << RecordCount(removed) << " of " << keys->isbn13
                  << " from database " << number << "\n";
        return kDone;
    }
    // The file is read and converted before anything is removed; if that fails, the old records
    // are still in place.
    const ConvertedRecords gbk = ReadRecordsFile(positional[2]);
    if (!gbk) {
        return c.Fail(gbk.error);
    }
    const ReplaceReport report = ReplaceRecords(*store, number, *keys, gbk.Pieces(), c.Now());
    // Listed before the refusal is tested, so that the administrator sees the skipped records even
    // when the replacement is refused.
    for (const SkippedRecord& skipped : report.added.skipped) {
        c.env.out << "  skipped " << DescribeSkipIn(gbk, skipped) << "\n";
    }
    if (!report.refusal.empty()) {
        return c.Fail(report.refusal);
    }
    // The two counts are independent: two old records may give way to three new ones.
    c.env.out << "replaced " << RecordCount(report.removed) << " of " << keys->isbn13
              << " in database " << number << " by " << report.added.imported << "\n";
    return kDone;
}

}  // namespace verode::service
