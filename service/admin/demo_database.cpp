/*
 * Builds the demo in a fixed order: the books, the sample records, the OPAC setting, then the
 * account. Books are made into records first and then take the same import path as the samples,
 * through LoadAll. A step that fails throws StoreError and undoes nothing already stored; RunDemo
 * deletes a half-filled file. The summary is returned only when everything has succeeded.
 */
#include "admin/demo_database.h"

#include "admin/demo_files.h"
#include "admin/record_import.h"
#include "marc/record_builder.h"
#include "store/password_hash.h"
#include "store/timestamp.h"
#include "text/codepage.h"

namespace verode::service {

// The order here is the order of loading and of the summary lines. Each name must match an
// embedded file exactly, or the fill stops with an exception.
const std::vector<DemoBook> kDemoBooks = {
    {"santi.lines", 1},          {"weicheng.lines", 1}, {"huozhe.lines", 2},
    {"hongloumeng.lines", 2},    {"pingfan.lines", 3},  {"huozhe-cip.lines", 4},
    {"shujukexue-cip.lines", 4},
};

namespace {

std::string DatabaseLabel(int database) {
    return std::to_string(database) + " " + std::string(DefaultDatabaseNameUtf8(database));
}

// Loads `data` and insists that every record made it: the demo data is ours,
// so a skip is a fault in it.
void LoadAll(CatalogueStore& store, int database, std::string_view data, std::string_view what,
             std::string_view at) {
    const ImportReport report = ImportRecords(store, database, data, at);
    // Counting imports as well as skips catches data in which no record was found at all, since
    // that leaves the skip list empty. Only the first skip is named in the error.
    if (!report.skipped.empty() || report.imported == 0) {
        throw StoreError("demo data " + std::string(what) + " did not load: " +
                         (report.skipped.empty() ? std::string("no record")
                                                 : DescribeSkip(report.skipped.front())));
    }
}

}  // namespace

std::vector<std::string> FillDemoDatabase(CatalogueStore& store, const DemoOptions& options) {
    std::vector<std::string> summary;
    // Taken once, so that the records and the account carry the same time.
    const std::string at = TimestampText(options.clock());
    marc::RecordBuilder builder(options.agencyName, options.clock);
    for (const DemoBook& book : kDemoBooks) {
        const std::string_view lines = DemoFile(book.file);
        // DemoFile answers an unknown name with an empty view, which is told apart here from data
        // that fails to import.
        if (lines.empty()) {
            throw StoreError("demo data " + std::string(book.file) + " is missing");
        }
        LoadAll(store, book.database, builder.BookDataToBookMarc(lines), book.file, at);
        summary.push_back(std::string(book.file) + " -> " + DatabaseLabel(book.database));
    }
    const std::string_view samples = DemoFile(kDemoSampleRecordsFile);
    // The samples are records already and bypass the builder; with no test for an empty file here,
    // LoadAll's count of imports has to catch one.
    LoadAll(store, kDemoSampleRecordsDatabase, samples, kDemoSampleRecordsFile, at);
    summary.push_back(std::string(kDemoSampleRecordsFile) + " -> " +
                      DatabaseLabel(kDemoSampleRecordsDatabase));

    store.SetOpacFallback(kDemoNoOpacDatabase, false);
    summary.push_back("database " + DatabaseLabel(kDemoNoOpacDatabase) +
                      ": no OPAC search (answers NoNLC)");

    // The password is not checked again here: RunDemo has already passed a given one through
    // CheckPassword and stored its GBK form.
    const std::string password =
        options.password.empty() ? std::string(kDemoAccountPassword) : options.password;
    const auto hash = HashPassword(password, options.hashCost);
    if (!hash) {
        throw StoreError("cannot hash the demo account's password");
    }
    Account account;
    account.code = std::string(kDemoAccountCode);
    account.passwordHash = *hash;
    account.name = text::Utf8ToGbk(kDemoAccountNameUtf8);
    account.validUntil = std::string(kDemoAccountValidUntil);
    account.allowance = kDemoAccountAllowance;
    account.createdAt = at;
    // A false result means the code is taken, which is why the store must hold no demo account
    // beforehand.
    if (!store.AddAccount(account)) {
        throw StoreError("the demo account exists already");
    }
    summary.push_back("account " + std::string(kDemoAccountCode) + " (" +
                      std::string(kDemoAccountNameUtf8) + "), allowance " +
                      std::to_string(kDemoAccountAllowance) + ", valid until " +
                      std::string(kDemoAccountValidUntil));
    return summary;
}

}  // namespace verode::service
