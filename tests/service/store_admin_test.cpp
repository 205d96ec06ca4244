// Looking after a running store: records and accounts removed or replaced,
// backups taken while serving, files of the previous version, and what the
// administrator sees of what clients sent.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "admin/service_commands.h"
#include "marc/record_export.h"
#include "net/service_protocol.h"
#include "postgres_server.h"
#include "service_fixture.h"
#include "service_process.h"
#include "store/open_store.h"
#include "store/pg_connection.h"
#include "store/sqlite_connection.h"

namespace verode::service {
namespace {

using namespace verode::net;
using test::BuildRecord;
using test::Fetch;
using test::RunningService;
using test::TestClock;
using test::TestDatabase;

struct CommandRun {
    int status = 0;
    std::string out;
    std::string err;
};

CommandRun RunCommand(const std::string& db, std::vector<std::string> args) {
    std::ostringstream out;
    std::ostringstream err;
    args.push_back("--db=" + db);
    CommandEnvironment environment{
        out,
        err,
        [](std::string_view) -> std::optional<std::string> { return std::nullopt; },
        [] { return std::nullopt; },
        [] { return marc::LocalDateTime{2027, 6, 15, 9, 0, 0}; },
        [] { return true; },
    };
    const int status = RunServiceCommand(args, environment);
    return {status, out.str(), err.str()};
}

std::vector<std::string> Held(CatalogueStore& store, int database, std::string_view isbn) {
    return store.FindRecords(database, IsbnKeysOf(isbn).value()).records;
}

TEST(StoreAdministration, RecordsAreDeletedAndReplacedByIsbnAndDatabase) {
    TestDatabase db;
    const std::string first = db.AddBook(1, "978-7-5366-9293-0", "Santi");
    const std::string second = db.AddBook(1, "7-5366-9293-5", "Santi, ISBN-10");
    const std::string elsewhere = db.AddBook(2, "978-7-5366-9293-0", "Santi in 2");
    const std::string other = db.AddBook(1, "978-7-5063-6543-7", "Huozhe");
    const std::filesystem::path file = db.Folder() / "new.iso";
    const auto write = [&](const std::string& bytes) {
        std::ofstream(file, std::ios::binary) << bytes;
    };

    write(BuildRecord("978-7-5063-6543-7", "not this book"));
    CommandRun run = RunCommand(
        db.Path(), {"record", "replace", "9787536692930", "--database", "1", file.string()});
    EXPECT_EQ(run.status, 1) << "a record of another ISBN replaces nothing";
    EXPECT_NE(run.err.find("nothing replaced"), std::string::npos) << run.err;
    write("damaged");
    EXPECT_EQ(RunCommand(db.Path(),
                         {"record", "replace", "9787536692930", "--database", "1", file.string()})
                  .status,
              1);
    EXPECT_EQ(Held(*db.Open(), 1, "9787536692930").size(), 2u) << "refusals changed nothing";

    const std::string fixed = BuildRecord("978-7-5366-9293-0", "Santi, corrected");
    write(fixed);
    run = RunCommand(db.Path(),
                     {"record", "replace", "9787536692930", "--database", "1", file.string()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("replaced 2 records"), std::string::npos) << run.out;
    auto store = db.Open();
    EXPECT_EQ(Held(*store, 1, "9787536692930"), std::vector<std::string>{fixed});
    EXPECT_EQ(Held(*store, 2, "9787536692930"), std::vector<std::string>{elsewhere});
    EXPECT_EQ(Held(*store, 1, "9787506365437"), std::vector<std::string>{other});

    EXPECT_EQ(
        RunCommand(db.Path(), {"record", "delete", "9787536692930", "--database", "2"}).status, 0);
    EXPECT_TRUE(Held(*store, 2, "9787536692930").empty());
    EXPECT_EQ(Held(*store, 1, "9787536692930").size(), 1u);
    EXPECT_EQ(
        RunCommand(db.Path(), {"record", "delete", "9787536692930", "--database", "2"}).status, 1)
        << "nothing left to delete";
    EXPECT_EQ(RunCommand(db.Path(), {"record", "delete", "12345", "--database", "1"}).status, 2);
    EXPECT_EQ(
        RunCommand(db.Path(), {"record", "delete", "9787536692930", "--database", "5"}).status, 2);
    // A deleted record may be imported again: its digest went with it.
    EXPECT_EQ(store->AddRecord(2, elsewhere, {IsbnKeysOf("9787536692930").value()}, "now"),
              AddRecordResult::Added);
}

TEST(StoreAdministration, AccountsAreDeleted) {
    TestDatabase db;
    db.AddAccount("lib01", "pw", "", "2027-12-31", 5);
    db.AddAccount("lib02", "pw", "", "2027-12-31", 5);
    EXPECT_EQ(RunCommand(db.Path(), {"account", "delete", "lib01"}).status, 0);
    EXPECT_EQ(RunCommand(db.Path(), {"account", "delete", "lib01"}).status, 1);
    auto store = db.Open();
    EXPECT_FALSE(store->FindAccount("lib01"));
    EXPECT_TRUE(store->FindAccount("lib02"));
}

TEST(StoreAdministration, ReportsShowControlBytesEscaped) {
    TestDatabase db;
    // A code that would clear the screen, ring, and forge a column.
    db.Open()->AddReport(
        UsageReport{0, "ab\x1b[2J\x07\tforged\\", 1, 2, 3, "2027-06-15 08:00:00", "127.0.0.1"},
        "2027-06-15", {10, 10});
    const CommandRun run = RunCommand(db.Path(), {"reports"});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("\tab\\x1b[2J\\x07\\x09forged\\\\\t1\t2\t3\n"), std::string::npos)
        << run.out;
    EXPECT_EQ(run.out.find('\x1b'), std::string::npos);
    EXPECT_EQ(run.out.find('\x07'), std::string::npos);
}

TEST(StoreAdministration, AFinishFloodKeepsABoundedNumberOfReports) {
    TestClock clock;
    TestDatabase db;
    RunningService service(db.Path(), clock.AsClock());
    const std::string finish = "/VeRode.asp?fun=finish&code=x&n1=1&n2=1&n3=1";
    for (int i = 0; i < 80; ++i) {
        ASSERT_EQ(test::RawGet(service.Port(), finish, "127.0.0.2").body, "[OK]");
    }
    EXPECT_EQ(test::RawGet(service.Port(), finish, "127.0.0.3").body, "[OK]");
    EXPECT_EQ(db.Open()->ListReports(1000).size(), HandlerOptions().reportDailyLimit + 1);
    clock.SetDate(2027, 6, 16);
    EXPECT_EQ(test::RawGet(service.Port(), finish, "127.0.0.2").body, "[OK]");
    EXPECT_EQ(db.Open()->ListReports(1000).size(), HandlerOptions().reportDailyLimit + 2)
        << "a new day, a new bound";
}

// Reports are kept per address and for all addresses together, each day
// afresh; a report refused by one limit takes nothing from the other.
class ReportLimitTest : public test::EveryStoreTest {};

TEST_P(ReportLimitTest, ADayKeepsReportsUpToTheLimitOfEachAddressAndOfAll) {
    constexpr const char* kDay = "2027-06-15";
    constexpr const char* kNextDay = "2027-06-16";
    struct Step {
        const char* name;
        const char* address;
        const char* day;
        ReportLimits limits;
        ReportKept kept;
    };
    using enum ReportKept;
    const Step steps[] = {
        {"the first of an address", "10.0.0.1", kDay, {2, 3}, Kept},
        {"its second", "10.0.0.1", kDay, {2, 3}, Kept},
        {"its day is full", "10.0.0.1", kDay, {2, 3}, AddressDayFull},
        {"another address", "10.0.0.2", kDay, {2, 3}, Kept},
        {"all addresses' day is full", "10.0.0.3", kDay, {2, 3}, DayFull},
        {"also for an address with room", "10.0.0.2", kDay, {2, 3}, DayFull},
        {"a report refused for the day took nothing of its address",
         "10.0.0.3",
         kDay,
         {2, 5},
         Kept},
        {"a report refused for the day took nothing of its address",
         "10.0.0.3",
         kDay,
         {2, 5},
         Kept},
        {"a report refused for its address took nothing of the day",
         "10.0.0.1",
         kDay,
         {2, 6},
         AddressDayFull},
        {"a report refused for its address took nothing of the day",
         "10.0.0.4",
         kDay,
         {2, 6},
         Kept},
        {"the day is full again", "10.0.0.4", kDay, {2, 6}, DayFull},
        {"the next day starts afresh", "10.0.0.1", kNextDay, {2, 3}, Kept},
        {"no reports per address", "10.0.0.5", kNextDay, {0, 3}, AddressDayFull},
        {"no reports per day", "10.0.0.5", kNextDay, {2, 0}, DayFull},
    };
    auto store = m_db.Open();
    size_t kept = 0;
    for (const Step& s : steps) {
        EXPECT_EQ(
            store->AddReport(UsageReport{0, "lib", 1, 2, 3, "2027-06-15T08:00:00+08:00", s.address},
                             s.day, s.limits),
            s.kept)
            << s.name << " (" << s.address << ")";
        kept += s.kept == Kept ? 1 : 0;
    }
    EXPECT_EQ(store->ListReports(100).size(), kept);
}

INSTANTIATE_TEST_SUITE_P(Stores, ReportLimitTest,
                         ::testing::Values(test::StoreKind::Sqlite, test::StoreKind::Postgres),
                         [](const auto& info) { return test::StoreKindName(info.param); });

// Many addresses, each within its own limit, fill no more than the day's.
TEST(StoreAdministration, ReportsFromManyAddressesAreBoundedForTheDayAsAWhole) {
    TestClock clock;
    TestDatabase db;
    HandlerOptions options{"1.3", 20};
    options.reportDailyTotal = 30;
    RunningService service(db.Path(), clock.AsClock(), options);
    const std::string finish = "/VeRode.asp?fun=finish&code=x&n1=1&n2=1&n3=1";
    for (int host = 10; host < 50; ++host) {
        const std::string from = "127.0.0." + std::to_string(host);
        for (int i = 0; i < 2; ++i) {
            ASSERT_EQ(test::RawGet(service.Port(), finish, from.c_str()).body, "[OK]") << from;
        }
    }
    EXPECT_EQ(db.Open()->ListReports(1000).size(), 30u);
    clock.SetDate(2027, 6, 16);
    EXPECT_EQ(test::RawGet(service.Port(), finish, "127.0.0.10").body, "[OK]");
    EXPECT_EQ(db.Open()->ListReports(1000).size(), 31u) << "a new day, a new bound";
}

// The limits as the administrator gives them to serve.
TEST(StoreAdministration, ServeTakesTheDailyReportLimits) {
    test::TempFolder folder;
    test::ServiceProcess service(folder.Path(),
                                 {"--reports-daily", "1", "--reports-daily-total", "3"});
    const std::string finish = "/VeRode.asp?fun=finish&code=x&n1=1&n2=1&n3=1";
    for (const char* from : {"127.0.0.2", "127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5"}) {
        ASSERT_EQ(test::RawGet(service.Port(), finish, from).body, "[OK]") << from;
    }
    const auto reports =
        OpenCatalogueStore(service.Database().string(), CatalogueStore::OpenMode::Existing)
            ->ListReports(100);
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_EQ(reports[2].address, "127.0.0.2");
    EXPECT_EQ(reports[1].address, "127.0.0.3");
    EXPECT_EQ(reports[0].address, "127.0.0.4");
}

std::string IntegrityCheck(const std::string& file) {
    sqlite3* raw = nullptr;
    sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(raw, "PRAGMA integrity_check", -1, &statement, nullptr);
    std::string result = "no answer";
    if (sqlite3_step(statement) == SQLITE_ROW) {
        result = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
    }
    sqlite3_finalize(statement);
    sqlite3_close(raw);
    return result;
}

TEST(StoreAdministration, ABackupTakenUnderLoadHoldsEveryCommittedUnit) {
    constexpr std::int64_t kAllowance = 100000;
    TestClock clock;
    TestDatabase db;
    db.AddAccount("busy", "pw", "", "2027-12-31", kAllowance);
    db.AddBook(1, "978-7-5366-9293-0", "Santi");
    RunningService service(db.Path(), clock.AsClock());
    const std::string url =
        BuildIsbnRequest(service.BaseAddress(), "busy", "pw", 1, "9787536692930");
    ASSERT_EQ(ReadIsbnAnswer(Fetch(url)).outcome, IsbnOutcome::Records);
    std::atomic<bool> stop = false;
    std::atomic<int> answered = 1;
    std::vector<std::thread> clients;
    for (int c = 0; c < 4; ++c) {
        clients.emplace_back([&] {
            while (!stop) {
                if (ReadIsbnAnswer(Fetch(url)).outcome == IsbnOutcome::Records) {
                    ++answered;
                }
            }
        });
    }
    while (answered < 50) {
        std::this_thread::yield();
    }
    const int answeredBefore = answered;
    const std::string copy = (db.Folder() / "copy.db").string();
    const CommandRun run = RunCommand(db.Path(), {"backup", copy});
    const int answeredAfter = answered;
    stop = true;
    for (std::thread& t : clients) {
        t.join();
    }
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(IntegrityCheck(copy), "ok");
    struct stat info {};
    ASSERT_EQ(::stat(copy.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // Every answer the clients had before the backup began is spent in the
    // copy; none after it ended can be.
    const std::int64_t left = OpenCatalogueStore(copy, CatalogueStore::OpenMode::Existing)
                                  ->FindAccount("busy")
                                  ->allowance;
    EXPECT_LE(left, kAllowance - answeredBefore);
    EXPECT_GE(left, kAllowance - answeredAfter - 4);
    EXPECT_EQ(RunCommand(db.Path(), {"backup", copy}).status, 1) << "an existing file is kept";
}

TEST(StoreAdministration, NewDatabaseFilesAreOwnerOnly) {
    TestDatabase db;  // created and initialised
    struct stat info {};
    ASSERT_EQ(::stat(db.Path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const std::string wal = db.Path() + "-wal";
    if (::stat(wal.c_str(), &info) == 0) {
        EXPECT_EQ(info.st_mode & 0777, 0600u);
    }
}

// init on a file that is there already: an empty one becomes the catalogue,
// owner-only like a new one; another program's database is left as it was.
// SQLite reads a name that begins with "file:" as a URI, and would open,
// create or write another file than the one named (under the umask's mode).
TEST(StoreAdministration, ANameThatLooksLikeAnSqliteUriIsTheFileNamed) {
    test::TempFolder folder;
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(folder.Path());
    const CommandRun init = RunCommand("file:new.db", {"init"});
    const CommandRun backup = RunCommand("file:new.db", {"backup", "file:copy.db"});
    std::filesystem::current_path(before);
    EXPECT_EQ(init.status, 0) << init.err;
    EXPECT_EQ(backup.status, 0) << backup.err;
    for (const char* name : {"file:new.db", "file:copy.db"}) {
        const std::filesystem::path file = folder.Path() / name;
        EXPECT_GT(std::filesystem::exists(file) ? std::filesystem::file_size(file) : 0, 0u) << name;
        struct stat info {};
        EXPECT_EQ(::stat(file.c_str(), &info), 0) << name;
        EXPECT_EQ(info.st_mode & 0777, 0600u) << name;
    }
    for (const char* other : {"new.db", "copy.db"}) {
        EXPECT_FALSE(std::filesystem::exists(folder.Path() / other)) << other;
    }
    EXPECT_EQ(IntegrityCheck((folder.Path() / "file:copy.db").string()), "ok");
}

TEST(StoreAdministration, InitTakesAnEmptyFileButNoOtherDatabase) {
    test::TempFolder folder;
    const std::string empty = (folder.Path() / "empty.db").string();
    std::ofstream{empty};
    ::chmod(empty.c_str(), 0644);
    EXPECT_EQ(RunCommand(empty, {"init"}).status, 0);
    struct stat info {};
    ASSERT_EQ(::stat(empty.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    const std::string other = (folder.Path() / "other.db").string();
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(other.c_str(), &raw), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(raw, "CREATE TABLE notes (text TEXT)", nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(raw);
    ::chmod(other.c_str(), 0644);
    const std::string before = test::FileBytes(other);
    const CommandRun run = RunCommand(other, {"init"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("something else"), std::string::npos) << run.err;
    // Nor does a command that expects a catalogue there change the file (a
    // write-ahead log is a lasting mark in its header, which older readers
    // of that program cannot open).
    const CommandRun list = RunCommand(other, {"database", "list"});
    EXPECT_EQ(list.status, 1);
    EXPECT_NE(list.err.find("no catalogue"), std::string::npos) << list.err;
    EXPECT_TRUE(test::FileBytes(other) == before) << "the other program's file was changed";
    EXPECT_FALSE(std::filesystem::exists(other + "-wal"));
    ASSERT_EQ(sqlite3_open(other.c_str(), &raw), SQLITE_OK);
    sqlite3_stmt* tables = nullptr;
    sqlite3_prepare_v2(raw, "SELECT group_concat(name) FROM sqlite_schema", -1, &tables, nullptr);
    ASSERT_EQ(sqlite3_step(tables), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(tables, 0)), "notes");
    sqlite3_finalize(tables);
    sqlite3_close(raw);
}

// A PostgreSQL database may be another program's, as a file may: neither
// the catalogue nor the demo with its published password goes in beside its
// tables, and a command says so in a line of its own. What an extension put
// there does not make the database another program's.
TEST(StoreAdministration, InitAndDemoTakeNoPostgresDatabaseOfAnotherProgram) {
    test::PostgresServer* server = test::PostgresServer::Shared();
    if (server == nullptr) {
        GTEST_SKIP() << test::PostgresServer::Unavailable();
    }
    const struct {
        const char* name;
        const char* tables;
    } kOthers[] = {
        {"a table of its own", "CREATE TABLE books (title TEXT)"},
        {"a table named as one of ours", "CREATE TABLE meta (name TEXT)"},
        {"a view", "CREATE VIEW today AS SELECT current_date AS day"},
    };
    for (const auto& other : kOthers) {
        SCOPED_TRACE(other.name);
        const std::string uri = server->NewDatabase();
        PgConnection(uri).Execute(other.tables);
        for (const char* command : {"init", "demo"}) {
            const CommandRun run = RunCommand(uri, {command});
            EXPECT_EQ(run.status, 1) << command;
            EXPECT_NE(run.err.find("tables of something else"), std::string::npos) << run.err;
            EXPECT_EQ(run.err.find("\n\n"), std::string::npos) << run.err;
        }
        PgConnection check(uri);
        EXPECT_EQ(check.Run("SELECT count(*) FROM pg_tables WHERE schemaname = current_schema()")
                      .Int(0, 0),
                  std::string_view(other.tables).starts_with("CREATE TABLE") ? 1 : 0);
    }

    // A search_path that names another schema first hides the catalogue: a
    // command says where it is, and init makes no second one in front of it.
    {
        const std::string uri = server->NewDatabase();
        ASSERT_EQ(RunCommand(uri, {"init"}).status, 0);
        const std::string database = uri.substr(uri.rfind('/') + 1);
        PgConnection(uri).Execute("CREATE SCHEMA other; ALTER DATABASE " + database +
                                  " SET search_path = other, public");
        for (const char* command : {"init", "database"}) {
            std::vector<std::string> args = {command};
            if (std::string_view(command) == "database") {
                args.push_back("list");
            }
            const CommandRun run = RunCommand(uri, args);
            EXPECT_EQ(run.status, 1) << command;
            EXPECT_NE(run.err.find("the catalogue is in schema public, but search_path names "
                                   "schema other first"),
                      std::string::npos)
                << run.err;
        }
        EXPECT_EQ(PgConnection(uri)
                      .Run("SELECT count(*) FROM pg_tables WHERE schemaname = 'other'")
                      .Int(0, 0),
                  0);
    }

    // A view, and row types of functions (relations no extension owns).
    for (const char* extension : {"pg_buffercache", "tablefunc"}) {
        const std::string withExtension = server->NewDatabase();
        PgConnection(withExtension).Execute(std::string("CREATE EXTENSION ") + extension);
        const CommandRun run = RunCommand(withExtension, {"init"});
        EXPECT_EQ(run.status, 0) << extension << ": " << run.err;
    }
}

// A file as the previous version made it: records unique by their bytes.
void WriteVersion1File(const std::string& file, const std::string& record) {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &raw), SQLITE_OK);
    const std::string sql = R"(
        CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL);
        CREATE TABLE databases (number INTEGER PRIMARY KEY CHECK (number BETWEEN 1 AND 4),
            name BLOB NOT NULL, opac_fallback INTEGER NOT NULL CHECK (opac_fallback IN (0, 1)));
        CREATE TABLE records (id INTEGER PRIMARY KEY,
            db INTEGER NOT NULL REFERENCES databases(number), record BLOB NOT NULL,
            imported_at TEXT NOT NULL, UNIQUE (db, record));
        CREATE TABLE record_isbns (
            record_id INTEGER NOT NULL REFERENCES records(id) ON DELETE CASCADE,
            isbn13 BLOB NOT NULL, key9 BLOB NOT NULL,
            PRIMARY KEY (record_id, isbn13)) WITHOUT ROWID;
        CREATE INDEX record_isbns_by_key9 ON record_isbns (key9);
        CREATE TABLE accounts (code BLOB PRIMARY KEY, password_hash TEXT NOT NULL,
            name BLOB NOT NULL, valid_until TEXT NOT NULL,
            allowance INTEGER NOT NULL CHECK (allowance BETWEEN 0 AND 2147483647),
            barred INTEGER NOT NULL CHECK (barred IN (0, 1)), created_at TEXT NOT NULL);
        CREATE TABLE usage_reports (id INTEGER PRIMARY KEY, code BLOB NOT NULL,
            n1 INTEGER NOT NULL, n2 INTEGER NOT NULL, n3 INTEGER NOT NULL,
            received_at TEXT NOT NULL, address TEXT NOT NULL);
        CREATE TABLE anonymous_use (address TEXT NOT NULL, day TEXT NOT NULL,
            used INTEGER NOT NULL, PRIMARY KEY (address, day)) WITHOUT ROWID;
        INSERT INTO meta VALUES ('schema_version', '1');
        INSERT INTO databases VALUES (1, 'one', 1), (2, 'two', 1), (3, 'three', 0), (4, 'four', 1);
        INSERT INTO record_isbns VALUES (7, CAST('9787536692930' AS BLOB), CAST('753669293' AS BLOB));
    )";
    ASSERT_EQ(sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(raw);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(raw, "INSERT INTO records VALUES (7, 1, ?1, '2026-01-01 00:00:00')", -1,
                       &insert, nullptr);
    sqlite3_bind_blob(insert, 1, record.data(), static_cast<int>(record.size()), SQLITE_TRANSIENT);
    EXPECT_EQ(sqlite3_step(insert), SQLITE_DONE);
    sqlite3_finalize(insert);
    sqlite3_close(raw);
}

TEST(StoreAdministration, AFileOfThePreviousVersionIsUpgradedInPlace) {
    test::TempFolder folder;
    const std::string file = (folder.Path() / "old.db").string();
    const std::string record = BuildRecord("978-7-5366-9293-0", "Santi");
    WriteVersion1File(file, record);

    auto store = OpenCatalogueStore(file, CatalogueStore::OpenMode::Existing);
    const IsbnKeys keys = IsbnKeysOf("9787536692930").value();
    EXPECT_EQ(store->FindRecords(0, keys).records, std::vector<std::string>{record})
        << "records and their ISBNs survive";
    EXPECT_EQ(store->AddRecord(1, record, {keys}, "now"), AddRecordResult::AlreadyHeld)
        << "the copied records have their digests";
    EXPECT_EQ(store->ListDatabases()[2].opacFallback, false);
    store->AddReport(UsageReport{0, "x", 1, 1, 1, "now", "127.0.0.1"}, "2027-06-15", {5, 5});
    EXPECT_EQ(store->ListReports(5).size(), 1u);
    store.reset();
    EXPECT_EQ(IntegrityCheck(file), "ok");
    // Opened again, the file is of this version and stays as it is.
    EXPECT_EQ(OpenCatalogueStore(file, CatalogueStore::OpenMode::Existing)
                  ->FindRecords(1, keys)
                  .records.size(),
              1u);
}

// A store of version 3 gets the tables of logins per account and address
// and of the day's reports when it is opened, and holds the data it had.
class StoreUpgradeTest : public test::EveryStoreTest {};

TEST_P(StoreUpgradeTest, AStoreOfVersion3GainsTrustedLoginsAndDailyReportTotals) {
    m_db.AddAccount("lib01", "pw", "", "2027-12-31", 5);
    constexpr const char* kBack[] = {"DROP TABLE login_pairs", "DROP TABLE report_totals",
                                     "UPDATE meta SET value = '3' WHERE key = 'schema_version'"};
    constexpr const char* kVersion = "SELECT value FROM meta WHERE key = 'schema_version'";
    const bool sqlite = GetParam() == test::StoreKind::Sqlite;
    if (sqlite) {
        Connection raw(m_db.Path(), false, 5000);
        for (const char* sql : kBack) {
            raw.Execute(sql);
        }
    } else {
        PgConnection raw(m_db.Path());
        for (const char* sql : kBack) {
            raw.Execute(sql);
        }
    }
    auto store = m_db.Open();
    const Account account = store->FindAccount("lib01").value();
    store->NoteRightPassword({"lib01", "10.0.0.1"}, 100, account.passwordHash);
    EXPECT_TRUE(
        store->StandingOf({"lib01", "10.0.0.1"}, 200, HandlerOptions().Logins()).pairTrusted);
    EXPECT_EQ(
        store->AddReport(UsageReport{0, "lib01", 1, 1, 1, "2027-06-15T08:00:00+08:00", "10.0.0.1"},
                         "2027-06-15", {5, 1}),
        ReportKept::Kept);
    EXPECT_EQ(
        store->AddReport(UsageReport{0, "lib01", 1, 1, 1, "2027-06-15T08:00:00+08:00", "10.0.0.2"},
                         "2027-06-15", {5, 1}),
        ReportKept::DayFull);
    store.reset();
    if (sqlite) {
        Connection raw(m_db.Path(), false, 5000);
        auto version = raw.Prepare(kVersion);
        ASSERT_TRUE(version.Step());
        EXPECT_EQ(version.ColumnBytes(0), "4");
        version.Run();
    } else {
        EXPECT_EQ(PgConnection(m_db.Path()).Run(kVersion).Text(0, 0), "4");
    }
}

INSTANTIATE_TEST_SUITE_P(Stores, StoreUpgradeTest,
                         ::testing::Values(test::StoreKind::Sqlite, test::StoreKind::Postgres),
                         [](const auto& info) { return test::StoreKindName(info.param); });

// A record with the given leader position 9 and fields (tag, data without the
// field terminator), laid out as ISO 2709 with its directory.
std::string Iso2709(char coding, const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string directory;
    std::string data;
    for (const auto& [tag, body] : fields) {
        char entry[13];
        std::snprintf(entry, sizeof entry, "%s%04zu%05zu", tag.c_str(), body.size() + 1,
                      data.size());
        directory += entry;
        data += body + "\x1E";
    }
    directory += "\x1E";
    const size_t base = 24 + directory.size();
    const size_t length = base + data.size() + 1;
    char leader[25];
    std::snprintf(leader, sizeof leader, "%05zunam %c22%05zu   450 ", length, coding, base);
    return std::string(leader) + directory + data + "\x1D";
}

TEST(StoreAdministration, ImportTakesMarcXmlAndUtf8RecordsAndKeepsThemInGbk) {
    TestDatabase db;
    // 三体 is in GBK; 㐀 (U+3400) is not and keeps its four GB18030 bytes.
    const std::string gbkTitle = "\xC8\xFD\xCC\xE5\x81\x39\xEE\x39";
    const std::filesystem::path xml = db.Folder() / "records.xml";
    std::ofstream(xml) << R"(<?xml version="1.0" encoding="UTF-8"?>
<collection xmlns="http://www.loc.gov/MARC21/slim">
  <record>
    <leader>00000nam a2200000   450 </leader>
    <datafield tag="010" ind1=" " ind2=" "><subfield code="a">978-7-5366-9293-0</subfield></datafield>
    <datafield tag="200" ind1="1" ind2=" "><subfield code="a">三体㐀</subfield></datafield>
  </record>
</collection>
)";
    const std::filesystem::path utf8 = db.Folder() / "records.iso";
    std::ofstream(utf8, std::ios::binary) << Iso2709('a', {{"010",
                                                            "  \x1F"
                                                            "a7-5063-6543-X"},
                                                           {"200",
                                                            "1 \x1F"
                                                            "a活着"}})
                                          << BuildRecord("978-7-02-002220-5", "GBK as it was");

    CommandRun run = RunCommand(db.Path(), {"import", "--database", "1", xml.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("imported 1 record into"), std::string::npos) << run.out;
    run = RunCommand(db.Path(), {"import", "--database", "1", utf8.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("imported 2 records"), std::string::npos) << run.out << run.err;

    auto store = db.Open();
    const std::vector<std::string> santi = Held(*store, 1, "9787536692930");
    ASSERT_EQ(santi.size(), 1u);
    EXPECT_NE(santi[0].find("\x1F"
                            "a" +
                            gbkTitle + "\x1E"),
              std::string::npos)
        << santi[0];
    EXPECT_EQ(santi[0][9], ' ') << "no longer marked as Unicode";
    const std::vector<std::string> huozhe = Held(*store, 1, "9787506365437");
    ASSERT_EQ(huozhe.size(), 1u);
    EXPECT_NE(huozhe[0].find("\xBB\xEE\xD7\xC5"), std::string::npos) << "活着 in GBK";
    EXPECT_EQ(Held(*store, 1, "9787020022205").size(), 1u);

    std::ofstream(xml) << "<collection><record>";
    EXPECT_EQ(RunCommand(db.Path(), {"import", "--database", "1", xml.string()}).status, 1)
        << "broken XML imports nothing";
}

// A skipped record is named where the administrator finds it in the file
// given, not in the converted form the service stores.
TEST(StoreAdministration, SkippedRecordsAreNamedByTheirPlaceInTheFileGiven) {
    TestDatabase db;
    // 活着 is 6 bytes in UTF-8 and 4 in GBK: converted, the second record
    // would start 2 bytes earlier.
    const std::string first = Iso2709('a', {{"010",
                                             "  \x1F"
                                             "a7-5063-6543-X"},
                                            {"200",
                                             "1 \x1F"
                                             "a活着"}});
    const std::filesystem::path utf8 = db.Folder() / "records.iso";
    std::ofstream(utf8, std::ios::binary) << first
                                          << Iso2709('a', {{"200",
                                                            "1 \x1F"
                                                            "aNo ISBN"}});
    CommandRun run = RunCommand(db.Path(), {"import", "--database", "1", utf8.string()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("skipped record 2 (byte " + std::to_string(first.size()) + "): no 010"),
              std::string::npos)
        << run.out;

    const std::filesystem::path xml = db.Folder() / "records.xml";
    std::ofstream(xml) << R"(<collection xmlns="http://www.loc.gov/MARC21/slim">
<record><leader>00000nam a2200000   450 </leader>
  <datafield tag="010" ind1=" " ind2=" "><subfield code="a">978-7-5366-9293-0</subfield></datafield>
</record>
<record><leader>00000nam a2200000   450 </leader>
  <datafield tag="200" ind1="1" ind2=" "><subfield code="a">No ISBN</subfield></datafield>
</record>
</collection>
)";
    run = RunCommand(db.Path(), {"import", "--database", "1", xml.string()});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("skipped record 2 (line 5): no 010"), std::string::npos) << run.out;
}

// A record replaced from a file in UTF-8 or MARCXML is kept in GBK, as an
// imported one is: the client reads the bytes it is given as GBK.
TEST(StoreAdministration, ReplaceTakesTheFormsImportTakes) {
    TestDatabase db;
    db.AddBook(1, "978-7-5063-6543-7", "Old");
    const std::filesystem::path utf8 = db.Folder() / "new.iso";
    std::ofstream(utf8, std::ios::binary) << Iso2709('a', {{"010",
                                                            "  \x1F"
                                                            "a7-5063-6543-X"},
                                                           {"200",
                                                            "1 \x1F"
                                                            "a活着"}});
    const CommandRun run = RunCommand(
        db.Path(), {"record", "replace", "9787506365437", "--database", "1", utf8.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    auto store = db.Open();
    const std::vector<std::string> held = Held(*store, 1, "9787506365437");
    ASSERT_EQ(held.size(), 1u);
    EXPECT_NE(held[0].find("\xBB\xEE\xD7\xC5"), std::string::npos) << "活着 in GBK";
    EXPECT_EQ(held[0][9], ' ') << "no longer marked as Unicode";

    const std::string folder = db.Folder().string();
    for (const std::vector<std::string>& command :
         {std::vector<std::string>{"import", "--database", "1", folder},
          {"record", "replace", "9787506365437", "--database", "1", folder}}) {
        const CommandRun unread = RunCommand(db.Path(), command);
        EXPECT_EQ(unread.status, 1) << command[0];
        EXPECT_NE(unread.err.find("cannot read " + folder), std::string::npos) << unread.err;
    }
}

// A record marked as UTF-8 whose bytes are not UTF-8 would lose the texts
// the conversion cannot read (libyaz leaves the subfield empty): the import
// stops at it, before anything is stored.
TEST(StoreAdministration, ARecordMarkedUtf8ThatIsNotStopsTheImport) {
    const struct {
        const char* what;
        std::string title;
    } cases[] = {
        {"a stray byte",
         "ab\xFF"
         "cd"},
        {"a character cut short", std::string("\xE4\xB8\xAD\xE6\x96", 5)},
        {"GBK text marked as UTF-8", "\xC8\xFD\xCC\xE5"},
    };
    for (const auto& c : cases) {
        TestDatabase db;
        const std::string good = BuildRecord("978-7-5063-6543-7", "Huozhe");
        const std::filesystem::path file = db.Folder() / "records.iso";
        const std::string isbn = std::string("  \x1F") + "a978-7-5366-9293-0";
        const std::string title = std::string("1 \x1F") + "a" + c.title + "\x1F" + "fAuthor";
        std::ofstream(file, std::ios::binary)
            << good << Iso2709('a', {{"010", isbn}, {"200", title}});
        const CommandRun run = RunCommand(db.Path(), {"import", "--database", "1", file.string()});
        EXPECT_EQ(run.status, 1) << c.what << "\n" << run.out;
        EXPECT_NE(run.err.find("record 2 (byte " + std::to_string(good.size()) + ")"),
                  std::string::npos)
            << c.what << "\n"
            << run.err;
        auto store = db.Open();
        EXPECT_TRUE(Held(*store, 1, "9787536692930").empty()) << c.what;
        EXPECT_TRUE(Held(*store, 1, "9787506365437").empty()) << c.what << ": nothing stored";
    }
}

// ASCII text in UTF-16, little-endian, after its byte order mark.
std::string Utf16Le(std::string_view ascii) {
    std::string out = "\xFF\xFE";
    for (const char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

// An XML file of something else must not pass for a file of no records.
TEST(StoreAdministration, ImportTakesMarcXmlByItsNamespaceAndRefusesOtherXml) {
    // A record with its elements under `prefix` (for each "%").
    const auto marcRecord = [](const std::string& prefix) {
        std::string text =
            R"(<%record><%leader>00000nam a2200000   450 </%leader>)"
            R"(<%datafield tag="010" ind1=" " ind2=" "><%subfield code="a">978-7-5366-9293-0)"
            R"(</%subfield></%datafield></%record>)";
        for (size_t at = text.find('%'); at != std::string::npos; at = text.find('%', at)) {
            text.replace(at, 1, prefix);
            at += prefix.size();
        }
        return text;
    };
    const std::string slim = "http://www.loc.gov/MARC21/slim";
    struct Case {
        const char* what;
        std::string xml;
        int status;
        const char* says = "";
    };
    const Case cases[] = {
        {"MARCXML without a namespace", "<collection>" + marcRecord("") + "</collection>", 0},
        {"MARCXML with a prefix",
         "<marc:collection xmlns:marc=\"" + slim + "\">" + marcRecord("marc:") +
             "</marc:collection>",
         0},
        {"a lone record", "<record xmlns=\"" + slim + "\">" + marcRecord("").substr(8), 0},
        {"a collection of another vocabulary",
         R"(<collection xmlns="http://example.org/books"><book><title>X</title></book></collection>)",
         1, "the document is <collection> in http://example.org/books"},
        {"MARC element names in another namespace",
         R"(<collection xmlns="http://example.org/books">)" + marcRecord("") + "</collection>", 1},
        {"MARCXML in UTF-16", Utf16Le("<collection>" + marcRecord("") + "</collection>"), 0},
        {"a leader whose entry map is not 4500",
         "<collection>" +
             std::regex_replace(marcRecord(""), std::regex("2200000   450 "), "2200000   8043") +
             "</collection>",
         0},
        {"a field element of another vocabulary inside a record",
         "<collection>" +
             std::regex_replace(
                 marcRecord(""), std::regex("</record>"),
                 R"(<o:controlfield xmlns:o="urn:other" tag="001">x</o:controlfield></record>)") +
             "</collection>",
         1},
        {"something else among the records",
         "<collection xmlns=\"" + slim + "\">" + marcRecord("") + "<note>x</note></collection>", 1},
    };
    for (const Case& c : cases) {
        TestDatabase db;
        const std::filesystem::path xml = db.Folder() / "records.xml";
        std::ofstream(xml) << c.xml;
        const CommandRun run = RunCommand(db.Path(), {"import", "--database", "1", xml.string()});
        EXPECT_EQ(run.status, c.status) << c.what << "\n" << c.xml << "\n" << run.out << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << c.what << "\n" << run.err;
        auto store = db.Open();
        EXPECT_EQ(Held(*store, 1, "9787536692930").size(), c.status == 0 ? 1u : 0u) << c.what;
    }
}

// A record that cannot be kept whole in GBK stops the import before anything
// is stored: libyaz, left to itself, drops the fields past ISO 2709's 99,999
// bytes and writes a field past 9,999 bytes with a length that does not fit.
TEST(StoreAdministration, ImportRefusesARecordThatGrowsPastIso2709InGbk) {
    const std::string isbn = std::string("  \x1F") + "a978-7-5366-9293-0";
    // ö: two bytes in UTF-8, four in GB18030; © the same.
    std::string o;
    for (int i = 0; i < 1500; ++i) {
        o += "ö";
    }
    std::vector<std::pair<std::string, std::string>> notes = {{"010", isbn}};
    std::string notesXml;
    for (int i = 0; i < 30; ++i) {
        notes.emplace_back("330",
                           "  \x1F"
                           "a" +
                               o);
        notesXml += R"(<datafield tag="330" ind1=" " ind2=" "><subfield code="a">)" + o +
                    "</subfield></datafield>";
    }
    std::string copyrights;
    for (int i = 0; i < 3000; ++i) {
        copyrights += "©";
    }
    const auto xml = [](const std::string& fields) {
        return "<collection><record><leader>00000nam a2200000   450 </leader>"
               R"(<datafield tag="010" ind1=" " ind2=" "><subfield code="a">978-7-5366-9293-0)"
               "</subfield></datafield>" +
               fields + "</record></collection>";
    };
    const struct {
        const char* what;
        const char* name;
        std::string file;
        const char* why;
    } cases[] = {
        {"UTF-8 ISO 2709 of 90 KB, 180 KB in GBK", "grows.iso", Iso2709('a', notes),
         "99,999 bytes hold"},
        {"the same in MARCXML", "grows.xml", xml(notesXml), "99,999 bytes hold"},
        {"a field of 6 KB in UTF-8, 12 KB in GBK", "field.iso",
         Iso2709('a', {{"010", isbn},
                       {"200",
                        "1 \x1F"
                        "a" +
                            copyrights}}),
         "at most 9,999 bytes"},
        {"the same in MARCXML", "field.xml",
         xml(R"(<datafield tag="200" ind1="1" ind2=" "><subfield code="a">)" + copyrights +
             "</subfield></datafield>"),
         "at most 9,999 bytes"},
    };
    for (const auto& c : cases) {
        TestDatabase db;
        const std::filesystem::path file = db.Folder() / c.name;
        std::ofstream(file, std::ios::binary) << c.file;
        const CommandRun run = RunCommand(db.Path(), {"import", "--database", "1", file.string()});
        EXPECT_EQ(run.status, 1) << c.what << "\n" << run.out;
        EXPECT_NE(run.err.find("record 1 ("), std::string::npos) << c.what << "\n" << run.err;
        EXPECT_NE(run.err.find(c.why), std::string::npos) << c.what << "\n" << run.err;
        EXPECT_TRUE(Held(*db.Open(), 1, "9787536692930").empty()) << c.what;
    }
}

// libyaz reads an element's plain text only; a text given in a CDATA
// section or through an entity the file declares is still the record's.
TEST(StoreAdministration, MarcXmlTextsInCdataAndDeclaredEntitiesAreKept) {
    TestDatabase db;
    const std::filesystem::path xml = db.Folder() / "records.xml";
    std::ofstream(xml) << R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE collection [ <!ENTITY santi "三体"> ]>
<collection>
  <record>
    <leader>00000nam a2200000   450 </leader>
    <controlfield tag="001"><![CDATA[ID-1]]></controlfield>
    <datafield tag="010" ind1=" " ind2=" "><subfield code="a"><![CDATA[978-7-5366-9293-0]]></subfield></datafield>
    <datafield tag="200" ind1="1" ind2=" "><subfield code="a">&santi;<!-- a note -->第一部</subfield><subfield code="e">Tom <![CDATA[& Jerry]]></subfield></datafield>
  </record>
</collection>
)";
    const CommandRun run = RunCommand(db.Path(), {"import", "--database", "1", xml.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<std::string> held = Held(*db.Open(), 1, "9787536692930");
    ASSERT_EQ(held.size(), 1u) << run.out;
    // 三体第一部 in GBK
    EXPECT_NE(held[0].find("\x1F"
                           "a\xC8\xFD\xCC\xE5\xB5\xDA\xD2\xBB\xB2\xBF\x1F"
                           "eTom & Jerry"),
              std::string::npos)
        << held[0];
    EXPECT_NE(held[0].find("ID-1\x1E"), std::string::npos) << held[0];

    // An entity that would read another file is none of the record's.
    std::ofstream(db.Folder() / "secret.txt") << "secret";
    std::ofstream(xml) << R"(<?xml version="1.0"?>
<!DOCTYPE collection [ <!ENTITY outside SYSTEM "secret.txt"> ]>
<collection><record><leader>00000nam a2200000   450 </leader>
<datafield tag="010" ind1=" " ind2=" "><subfield code="a">978-7-5063-6543-7</subfield></datafield>
<datafield tag="200" ind1="1" ind2=" "><subfield code="a">&outside;</subfield></datafield>
</record></collection>
)";
    const CommandRun outside = RunCommand(db.Path(), {"import", "--database", "1", xml.string()});
    EXPECT_EQ(outside.status, 1) << outside.out;
    EXPECT_NE(outside.err.find("&outside;"), std::string::npos) << outside.err;
    EXPECT_TRUE(Held(*db.Open(), 1, "9787506365437").empty());
}

// In the tool's files of one record a line, a line cut short is one record
// lost, not two, also when the next record is converted from UTF-8 (and so
// changes its length).
TEST(StoreAdministration, ALineCutShortLeavesTheNextRecordWhole) {
    const std::string next = Iso2709('a', {{"010",
                                            "  \x1F"
                                            "a978-7-02-002220-5"},
                                           {"200",
                                            "1 \x1F"
                                            "a活着"}});
    // A cut line whose leader gives the length it would have once the UTF-8
    // record after it is in GBK (two bytes shorter) and the line end is one
    // byte: put back together that way, the two would read as one record.
    std::string cutToFit = "00000nam0 2200000   4500" + std::string(6, '0');
    const std::string length = std::to_string(cutToFit.size() + 1 + next.size() - 2);
    cutToFit.replace(5 - length.size(), length.size(), length);
    const struct {
        const char* what;
        std::string cut;
        std::string next;
    } cases[] = {
        {"a GBK record after it", BuildRecord("978-7-5063-6543-7", "Huozhe").substr(0, 60),
         BuildRecord("978-7-02-002220-5", "Next")},
        {"a UTF-8 record after it", cutToFit, next},
    };
    for (const auto& c : cases) {
        TestDatabase db;
        const std::string first = BuildRecord("978-7-5366-9293-0", "Santi") + "\r\n";
        const std::filesystem::path file = db.Folder() / "books_ok.txt";
        std::ofstream(file, std::ios::binary) << first << c.cut << "\r\n" << c.next << "\r\n";
        const CommandRun run = RunCommand(db.Path(), {"import", "--database", "1", file.string()});
        EXPECT_EQ(run.status, 0) << c.what << "\n" << run.err;
        EXPECT_NE(run.out.find("imported 2 records"), std::string::npos) << c.what << "\n"
                                                                         << run.out;
        EXPECT_NE(run.out.find("skipped record 2 (byte " + std::to_string(first.size()) + ")"),
                  std::string::npos)
            << c.what << "\n"
            << run.out;
        EXPECT_EQ(Held(*db.Open(), 1, "9787020022205").size(), 1u) << c.what << "\n" << run.out;
    }
}

// A record whose directory another reader would end early is not stored:
// libyaz and the tool end a directory at its first field terminator.
TEST(StoreAdministration, ARecordWithASeparatorInADirectoryTagIsSkipped) {
    TestDatabase db;
    // The second entry's tag begins with a field terminator; the lengths
    // agree, so only the tag is at fault.
    const std::string record = std::string("00070nam0 2200049   4500") +
                               "010001800000"
                               "\x1E"
                               "01000200018\x1E"
                               "  \x1F"
                               "a9787536692930\x1E"
                               "x\x1E\x1D";
    ASSERT_EQ(record.size(), 70u);
    const std::filesystem::path file = db.Folder() / "records.iso";
    std::ofstream(file, std::ios::binary) << record;
    const CommandRun run = RunCommand(db.Path(), {"import", "--database", "1", file.string()});
    EXPECT_NE(run.out.find("skipped record 1 (byte 0): damaged: directory entry at byte 37"),
              std::string::npos)
        << run.out;
    EXPECT_TRUE(Held(*db.Open(), 1, "9787536692930").empty());
}

// What the tool hands out in UTF-8 comes back in as the record it was.
TEST(StoreAdministration, TheToolsUtf8ExportImportsAsTheRecordItCameFrom) {
    TestDatabase db;
    const std::string record = BuildRecord("978-7-5366-9293-0", "\xC8\xFD\xCC\xE5");  // 三体
    marc::RecordExport exporter;
    const std::optional<std::string> utf8 = exporter.Utf8Iso2709(record);
    ASSERT_TRUE(utf8);
    const std::filesystem::path file = db.Folder() / "books_ok.utf8.mrc";
    std::ofstream(file, std::ios::binary) << *utf8;

    const CommandRun run = RunCommand(db.Path(), {"import", "--database", "1", file.string()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(Held(*db.Open(), 1, "9787536692930"), std::vector<std::string>{record});
}

TEST(StoreAdministration, LocationsArePrintedWithoutTheirPassword) {
    const struct {
        std::string_view location;
        std::string_view shown;
    } cases[] = {
        {"postgresql://cat:s3cr@t@db.example:5432/catalogue",
         "postgresql://cat:***@db.example:5432/catalogue"},
        {"postgres://cat:pw@127.0.0.1/c?sslmode=require",
         "postgres://cat:***@127.0.0.1/c?sslmode=require"},
        {"postgresql://cat@127.0.0.1:5432/catalogue", "postgresql://cat@127.0.0.1:5432/catalogue"},
        {"postgresql://127.0.0.1:5432/catalogue", "postgresql://127.0.0.1:5432/catalogue"},
        {"data/service:1@2.db", "data/service:1@2.db"},
        // libpq reads a password up to its "@", whatever it holds before it.
        {"postgresql://cat:pa?ss@127.0.0.1/c", "postgresql://cat:***@127.0.0.1/c"},
        {"postgresql://cat:pa#ss@127.0.0.1/c", "postgresql://cat:***@127.0.0.1/c"},
        {"postgresql://cat:pw@127.0.0.1?sslmode=require",
         "postgresql://cat:***@127.0.0.1?sslmode=require"},
        {"postgresql:///c?user=cat&password=pw&sslmode=require",
         "postgresql:///c?user=cat&password=***&sslmode=require"},
        {"postgresql://127.0.0.1/c?password=pw", "postgresql://127.0.0.1/c?password=***"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ShownLocation(c.location), c.shown) << c.location;
    }
}

}  // namespace
}  // namespace verode::service
