// Instants with their zone's offset: how they are written, kept by each
// store, and brought over from a store of the previous version.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service_fixture.h"
#include "store/open_store.h"
#include "store/pg_connection.h"
#include "store/sqlite_connection.h"
#include "store/timestamp.h"

namespace verode::service {
namespace {

TEST(Timestamp, LocalTimesGetTheOffsetTheirZoneHasOnThatDay) {
    struct Case {
        const char* zone;
        marc::LocalDateTime at;
        const char* text;
    };
    // New York stands here twice because the offset depends on the date as well as the zone:
    // -05:00 in January, -04:00 in July. Kolkata and St. John's have offsets that are not whole
    // hours, one on each side of UTC, so the minutes and the sign are checked too.
    const Case cases[] = {
        {"Asia/Shanghai", {2026, 12, 16, 7, 2, 3}, "2026-12-16T07:02:03+08:00"},
        {"UTC", {2027, 6, 15, 23, 59, 59}, "2027-06-15T23:59:59+00:00"},
        {"America/New_York", {2027, 1, 15, 10, 30, 0}, "2027-01-15T10:30:00-05:00"},
        {"America/New_York", {2027, 7, 15, 10, 30, 0}, "2027-07-15T10:30:00-04:00"},
        {"Asia/Kolkata", {2027, 3, 1, 0, 0, 0}, "2027-03-01T00:00:00+05:30"},
        {"America/St_Johns", {2027, 1, 2, 3, 4, 5}, "2027-01-02T03:04:05-03:30"},
    };
    for (const Case& c : cases) {
        const test::ScopedTimeZone zone(c.zone);
        EXPECT_EQ(TimestampText(c.at), c.text) << c.zone;
    }
    const test::ScopedTimeZone zone("Asia/Shanghai");
    EXPECT_EQ(TimestampTextOfSeconds(0), "1970-01-01T08:00:00+08:00");
    // These seconds are 2026-12-15T23:02:03 in UTC; eight hours more pass midnight and give the
    // same text as the first case above.
    EXPECT_EQ(TimestampTextOfSeconds(1797375723), "2026-12-16T07:02:03+08:00");
}

TEST(Timestamp, OnlyTheOlderLocalFormIsConverted) {
    const test::ScopedTimeZone zone("America/New_York");
    struct Case {
        const char* old;
        std::optional<std::string> converted;
    };
    // The first two follow New York's winter and summer offsets. The others must come back empty
    // rather than be corrected: 2027 has no 29 February, hour 24 and minute 60 are out of range
    // and not carried over, and a text with a letter among its digits or without seconds is no
    // local time.
    const Case cases[] = {
        {"2026-01-01 00:00:00", "2026-01-01T00:00:00-05:00"},
        {"2026-08-31 23:59:59", "2026-08-31T23:59:59-04:00"},
        {"2026-12-16T07:02:03+08:00", std::nullopt},  // converted already
        {"2027-02-29 10:00:00", std::nullopt},
        {"2027-06-15 24:00:00", std::nullopt},
        {"2027-06-15 10:60:00", std::nullopt},
        {"2027-06-15 1a:00:00", std::nullopt},
        {"2027-06-15 10:30", std::nullopt},
        {"now", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TimestampOfLocalText(c.old), c.converted) << c.old;
    }
}

using StoredTimestampTest = test::EveryStoreTest;

// Runs once for each kind of store. The first two cases are one instant written with two offsets:
// SQLite gives back each text as it was, PostgreSQL gives 07:02:03+08:00 for both. In the third,
// noon at -04:00 is 16:00 UTC, which is midnight of the next day in Shanghai.
TEST_P(StoredTimestampTest, ReportsAndAccountsShowTheInstantWithAnOffset) {
    const test::ScopedTimeZone zone("Asia/Shanghai");
    struct Case {
        const char* stored;
        const char* sqlite;    // kept as written
        const char* postgres;  // kept as the instant, shown in the service's zone
    };
    const Case cases[] = {
        {"2026-12-16T07:02:03+08:00", "2026-12-16T07:02:03+08:00", "2026-12-16T07:02:03+08:00"},
        {"2026-12-15T23:02:03+00:00", "2026-12-15T23:02:03+00:00", "2026-12-16T07:02:03+08:00"},
        {"2027-07-01T12:00:00-04:00", "2027-07-01T12:00:00-04:00", "2027-07-02T00:00:00+08:00"},
    };
    const bool sqlite = GetParam() == test::StoreKind::Sqlite;
    auto store = m_db.Open();
    int n = 0;
    for (const Case& c : cases) {
        // All cases share one store, so each takes an account code of its own: acct0, acct1,
        // acct2.
        const std::string code = "acct" + std::to_string(n++);
        Account account;
        account.code = code;
        account.passwordHash = "x";
        account.validUntil = "2099-12-31";
        account.createdAt = c.stored;
        ASSERT_TRUE(store->AddAccount(account));
        ASSERT_EQ(store->AddReport(UsageReport{0, code, 1, 1, 1, c.stored, "127.0.0.1"},
                                   "2027-06-15", {50, 1000}),
                  ReportKept::Kept);
        const std::string shown = sqlite ? c.sqlite : c.postgres;
        EXPECT_EQ(store->FindAccount(code)->createdAt, shown) << c.stored;
        // With a limit of 1 this has to be the report just added, so the check relies on the list
        // starting with the newest.
        EXPECT_EQ(store->ListReports(1).at(0).receivedAt, shown) << c.stored;
        EXPECT_EQ(store->FindAccount(code)->validUntil, "2099-12-31") << "a date stays a date";
    }
}

INSTANTIATE_TEST_SUITE_P(Stores, StoredTimestampTest,
                         ::testing::Values(test::StoreKind::Sqlite, test::StoreKind::Postgres),
                         [](const auto& info) { return test::StoreKindName(info.param); });

// What version 2 wrote: local times without an offset.
constexpr const char* kVersion2Times[] = {"2027-01-15 10:30:00", "2027-07-15 10:30:00"};
// Each entry is the one at the same index in kVersion2Times, read as New York time; the tests that
// use them set that zone.
constexpr const char* kConverted[] = {"2027-01-15T10:30:00-05:00", "2027-07-15T10:30:00-04:00"};

// Reports, an account and a record as version 2 kept them.
void FillAsVersion2(CatalogueStore& store) {
    // Winter goes in before summer, an order ExpectConverted counts on. The old texts can go
    // through today's store because SQLite keeps a time as it is written.
    for (const char* at : kVersion2Times) {
        ASSERT_EQ(store.AddReport(UsageReport{0, "lib", 1, 2, 3, at, "127.0.0.1"}, "2027-06-15",
                                  {50, 1000}),
                  ReportKept::Kept);
    }
    Account account;
    account.code = "lib";
    account.passwordHash = "x";
    account.validUntil = "2027-12-31";
    account.createdAt = kVersion2Times[0];
    ASSERT_TRUE(store.AddAccount(account));
    const auto keys = IsbnKeysOf("9787536692930").value();
    store.AddRecord(1, test::BuildRecord("9787536692930", "Santi"), {keys}, kVersion2Times[1]);
}

// Shared by both upgrade tests, which must leave two reports, the account "lib" and one record.
// Reports come newest first, so the winter one, added first, is at index 1. The account's
// validUntil is a plain date and must come through without a time or an offset.
void ExpectConverted(CatalogueStore& store) {
    const auto reports = store.ListReports(10);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1].receivedAt, kConverted[0]) << "winter time";
    EXPECT_EQ(reports[0].receivedAt, kConverted[1]) << "summer time";
    const auto account = store.FindAccount("lib");
    ASSERT_TRUE(account);
    EXPECT_EQ(account->createdAt, kConverted[0]);
    EXPECT_EQ(account->validUntil, "2027-12-31");
    EXPECT_EQ(store.FindRecords(1, IsbnKeysOf("9787536692930").value()).records.size(), 1u);
}

TEST(TimestampUpgrade, AVersion2FileTakesItsTimesAsTheServersZone) {
    // The old texts name no zone, so this one must still be in force at the second Open(), which
    // converts them.
    const test::ScopedTimeZone zone("America/New_York");
    test::TestDatabase db;
    {
        // The block closes the store before the file is changed behind its back.
        auto store = db.Open();
        FillAsVersion2(*store);
    }
    {
        Connection raw(db.Path(), false, 5000);
        // Takes the file back to version 2: without these two tables, and with the number that
        // tells the next Open() to upgrade it.
        for (const char* sql : {"DROP TABLE login_pairs", "DROP TABLE report_totals",
                                "UPDATE meta SET value = '2' WHERE key = 'schema_version'"}) {
            raw.Execute(sql);
        }
    }
    auto store = db.Open();
    ExpectConverted(*store);
    Connection raw(db.Path(), false, 5000);
    auto check = raw.Prepare(
        "SELECT (SELECT value FROM meta WHERE key = 'schema_version'), "
        "(SELECT imported_at FROM records)");
    ASSERT_TRUE(check.Step());
    EXPECT_EQ(check.ColumnBytes(0), "4");
    // ExpectConverted only counts the records, so the record's import time is read from the table
    // itself. FillAsVersion2 gave it the summer time, hence -04:00.
    EXPECT_EQ(check.ColumnBytes(1), kConverted[1]);
    check.Run();
}

TEST(TimestampUpgrade, AVersion2PostgresDatabaseGetsTimestampColumns) {
    test::TestDatabase db(test::StoreKind::Postgres);
    if (!db.Ready()) {
        GTEST_SKIP() << db.SkipReason();
    }
    const test::ScopedTimeZone zone("America/New_York");
    {
        PgConnection raw(db.Path());
        // FillAsVersion2 is no help here, as today's columns hold instants and would not keep a
        // text without an offset. The columns are turned back into text first, and the old rows
        // then inserted by plain SQL.
        raw.Execute(R"(
            ALTER TABLE records ALTER COLUMN imported_at TYPE text;
            ALTER TABLE accounts ALTER COLUMN created_at TYPE text;
            ALTER TABLE usage_reports ALTER COLUMN received_at TYPE text;
            DROP TABLE login_pairs;
            DROP TABLE report_totals;
            UPDATE meta SET value = '2' WHERE key = 'schema_version';
        )");
        for (const char* at : kVersion2Times) {
            // The code is given as bytes in hex and has to match the "lib" that ExpectConverted
            // looks up.
            raw.Run(
                "INSERT INTO usage_reports (code, n1, n2, n3, received_at, address) "
                "VALUES ('\\x6c6962', 1, 2, 3, $1, '127.0.0.1')",
                PgParams().Text(at));
        }
        raw.Run(
            "INSERT INTO accounts (code, password_hash, name, valid_until, allowance, barred, "
            "created_at) VALUES ('\\x6c6962', 'x', '', '2027-12-31', 0, false, $1)",
            PgParams().Text(kVersion2Times[0]));
    }
    auto store = db.Open();
    const auto keys = IsbnKeysOf("9787536692930").value();
    // No record was inserted as version 2, so this one is added after the upgrade, with its
    // offset, to give ExpectConverted the one it looks for.
    store->AddRecord(1, test::BuildRecord("9787536692930", "Santi"), {keys}, kConverted[1]);
    ExpectConverted(*store);
}

}  // namespace
}  // namespace verode::service
