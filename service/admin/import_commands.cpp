/*
 * Checks the arguments before opening the store, and reads and converts the whole file before
 * storing the first record, so an error in the file as a whole imports nothing. Records skipped
 * one by one do not stop the run.
 */
#include "admin/import_commands.h"

#include <string>

#include "admin/records_file.h"

namespace verode::service {

const std::string_view kImportHelp =
    R"(Usage: verode-service import --database N [--db FILE] RECORDS

Loads the records of the file RECORDS into database N (1-4): ISO 2709 in GBK
(a record stream or one record a line), ISO 2709 in UTF-8 (leader position 9
"a"), or MARCXML; UTF-8 texts are kept in GBK, characters GBK lacks in their
GB18030 form. Each record is filed under every usable
ISBN of its 010 $a. Records that are damaged, hold a line break, have no
usable ISBN or are held already are skipped, and so are MARCXML records
whose texts, their entities expanded, pass the 99,999 characters ISO 2709
holds; each skip is reported.
)";

int RunImport(Command& c) {
    // A missing --database gives a null value, which ParseWhole turns into the same usage error as
    // 0 or 5.
    const auto database = ParseWhole(c.args.Value("database"), 1, kDatabaseCount);
    if (!database) {
        return c.Usage("--database must be 1 to 4", kImportHelp);
    }
    if (c.args.positional.size() != 1) {
        return c.Usage("give one records file", kImportHelp);
    }
    auto store = OpenExisting(c.DatabaseFile());
    const ConvertedRecords gbk = ReadRecordsFile(c.args.positional.front());
    if (!gbk) {
        return c.Fail(gbk.error);
    }
    // The pieces are views into gbk, which must therefore stay alive and unchanged during the
    // import.
    const ImportReport report =
        ImportRecords(*store, static_cast<int>(*database), gbk.Pieces(), c.Now());
    c.env.out << "imported " << RecordCount(report.imported) << " into database " << *database
              << " " << DefaultDatabaseNameUtf8(static_cast<int>(*database)) << "; skipped "
              << report.skipped.size() << "\n";
    // Skips leave the exit status at kDone, even when no record was imported; only the output
    // tells.
    for (const SkippedRecord& skipped : report.skipped) {
        c.env.out << "  skipped " << DescribeSkipIn(gbk, skipped) << "\n";
    }
    return kDone;
}

}  // namespace verode::service
