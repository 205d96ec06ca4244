/*
 * Checks the demo catalogue at three levels: the sample records it is built from, the answers the
 * service gives once FillDemoDatabase has filled a store, and the demo command that writes such a
 * store to a file. The fixture fills the database before it starts the service, and its tests then
 * ask through the client's request builders and readers. The command tests run RunServiceCommand
 * in process with captured output. They look at exit status, message and the state of the target
 * afterwards, above all that a refused command has changed nothing.
 */
#include "admin/demo_database.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>

#include "admin/demo_files.h"
#include "admin/iso2709_stream.h"
#include "admin/service_commands.h"
#include "marc/title_reader.h"
#include "net/service_protocol.h"
#include "service_fixture.h"
#include "store/open_store.h"

namespace verode::service {
namespace {

using namespace verode::net;
using test::BuildRecordFromLines;
using test::Fetch;
using test::RunningService;
using test::TestClock;
using test::TestDatabase;

// Cuts the fixture file into its records. The strings are copies, so they outlive the local file
// contents, and they keep the file's order, on which the indexes used further down depend.
std::vector<std::string> SampleRecords() {
    std::vector<std::string> records;
    const std::string file = test::FixtureBytes("service/cnmarc-samples.iso");
    for (const StreamPiece& piece : SplitAtRecordTerminators(file)) {
        records.emplace_back(piece.bytes);
    }
    return records;
}

TEST(CnmarcSamples, AreTheTenSampleRecordsSoundAndInGbk) {
    const std::vector<std::string> records = SampleRecords();
    // Stops the test here on a wrong count, since the loop takes one title file for each record.
    ASSERT_EQ(records.size(), 10u);
    for (size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(FindRecordDamage(records[i]), std::nullopt) << "record " << i + 1;
        char name[48];
        // Title files are numbered from 01, so record index 0 is compared with
        // marc/cnmarc-01.title and index 9 with marc/cnmarc-10.title.
        std::snprintf(name, sizeof name, "marc/cnmarc-%02zu.title", i + 1);
        EXPECT_EQ(marc::GetMarcTitle(records[i]), test::FixtureBytes(name)) << "record " << i + 1;
    }
    // The program has its own copy of the samples; a change to the fixture must be made in both,
    // or this fails.
    EXPECT_EQ(DemoFile(kDemoSampleRecordsFile), test::FixtureBytes("service/cnmarc-samples.iso"))
        << "the program carries the committed file";
}

class DemoDatabaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        DemoOptions options;
        options.agencyName = "VeRode";
        // The fill gets a fixed time of its own, separate from the TestClock that the service runs
        // on.
        options.clock = [] { return marc::LocalDateTime{2027, 1, 2, 3, 4, 5}; };
        options.hashCost = test::kTestHashCost;
        // The test database is initialised; the demo fills it.
        const auto summary = FillDemoDatabase(*m_db.Open(), options);
        EXPECT_EQ(summary.size(), kDemoBooks.size() + 3);
        m_service = std::make_unique<RunningService>(m_db.Path(), m_clock.AsClock());
    }

    IsbnAnswer Isbn(int db, std::string_view isbn) const {
        return ReadIsbnAnswer(Fetch(BuildIsbnRequest(m_service->BaseAddress(), kDemoAccountCode,
                                                     kDemoAccountPassword, db, isbn)));
    }

    // The order matters at the end of a test: members are destroyed from the last to the first, so
    // the service goes before the database and the clock it was given.
    TestClock m_clock;
    TestDatabase m_db;
    std::unique_ptr<RunningService> m_service;
};

TEST_F(DemoDatabaseTest, AnswersAsTheReadmeSays) {
    // Builds the expected answer from a readable text fixture. The CR is added because the service
    // puts one after each record, the last included.
    const auto book = [](const char* file) {
        return BuildRecordFromLines(test::FixtureBytes(std::string("service/demo/") + file)) + "\r";
    };
    const std::vector<std::string> samples = SampleRecords();
    struct Case {
        const char* name;
        int db;
        std::string_view isbn;
        IsbnOutcome outcome;
        std::string records = "";
    };
    // An ISBN-10 is matched with its 13-digit form: 7-02-000913-1 keeps the digits 702000913,
    // takes 978 in front and a new check digit, giving 9787020009138. Database 0 does not gather
    // from all databases: 9787506365437 is held in 2 and 4, and the answer has the record of 2
    // alone. Two records come back only where one search in a database finds two.
    const Case cases[] = {
        {"三体 in all databases", 0, "9787536692930", IsbnOutcome::Records, book("santi.lines")},
        {"三体 not in 国图标准", 2, "9787536692930", IsbnOutcome::Empty},
        {"三体 not in CALIS标准, which forbids the OPAC", 3, "9787536692930", IsbnOutcome::NoNlc},
        {"围城 by its ISBN-10", 1, "7-02-000913-1", IsbnOutcome::Records, book("weicheng.lines")},
        {"围城 by its ISBN-13", 0, "9787020009138", IsbnOutcome::Records, book("weicheng.lines")},
        {"活着: 国图标准 comes before CIP数据", 0, "9787506365437", IsbnOutcome::Records,
         book("huozhe.lines")},
        {"活着 in CIP数据", 4, "9787506365437", IsbnOutcome::Records, book("huozhe-cip.lines")},
        {"红楼梦", 2, "9787020022205", IsbnOutcome::Records, book("hongloumeng.lines")},
        {"平凡的世界 in CALIS标准", 0, "9787530212004", IsbnOutcome::Records,
         book("pingfan.lines")},
        {"数据科学导论, CIP", 0, "9787040612349", IsbnOutcome::Records,
         book("shujukexue-cip.lines")},
        {"'97中国发展报告: two sample records", 0, "7-5037-2623-7", IsbnOutcome::Records,
         samples[3] + "\r" + samples[4] + "\r"},
        {"held nowhere: the client searches the OPAC", 0, "9787108012340", IsbnOutcome::Empty},
        {"held nowhere, asked of CALIS标准", 3, "9787108012340", IsbnOutcome::NoNlc},
    };
    for (const Case& c : cases) {
        const IsbnAnswer answer = Isbn(c.db, c.isbn);
        EXPECT_EQ(answer.outcome, c.outcome) << c.name;
        EXPECT_EQ(answer.records, c.records) << c.name;
    }
}

TEST_F(DemoDatabaseTest, HasTheDemoAccount) {
    // Acceptance also shows that the account is still valid on the day of the test clock.
    const LoginAnswer login = ReadLoginAnswer(
        Fetch(BuildLoginRequest(m_service->BaseAddress(), kDemoAccountCode, kDemoAccountPassword)));
    EXPECT_EQ(login.outcome, LoginOutcome::Accepted);
    EXPECT_EQ(login.allowance, kDemoAccountAllowance);
    EXPECT_EQ(login.name, "\xD1\xDD\xCA\xBE\xD3\xC3\xBB\xA7");  // 演示用户
    EXPECT_EQ(login.date, kDemoAccountValidUntil);
}

// A command's environment for the tests: what it writes, no variables, a
// fixed clock.
struct CommandOutput {
    // The streams must be declared before environment, which is initialised with them and writes
    // to them. They gather the text of all commands run with the same object.
    std::ostringstream out;
    std::ostringstream err;
    CommandEnvironment environment{out,
                                   err,
                                   [](std::string_view) { return std::optional<std::string>(); },
                                   nullptr,
                                   [] { return marc::LocalDateTime{2027, 1, 2, 3, 4, 5}; },
                                   nullptr};
};

// The same arguments succeed on a new path and fail with status 1 once the file is there, with a
// message that names --replace; adding that option makes them succeed again.
TEST(DemoCommand, BuildsAFileOnceAndAnewOnlyWhenAsked) {
    test::TempFolder folder;
    const std::string file = (folder.Path() / "demo.db").string();
    CommandOutput cli;
    const std::vector<std::string> demo = {"demo", "--db", file, "--hash-cost", "1"};
    ASSERT_EQ(RunServiceCommand(demo, cli.environment), 0) << cli.err.str();
    EXPECT_NE(cli.out.str().find("demo database ready"), std::string::npos);
    EXPECT_EQ(RunServiceCommand(demo, cli.environment), 1);
    EXPECT_NE(cli.err.str().find("--replace"), std::string::npos);
    std::vector<std::string> replace = demo;
    replace.push_back("--replace");
    EXPECT_EQ(RunServiceCommand(replace, cli.environment), 0) << cli.err.str();
    // Opens the file left by the replacement. One account and a single set of records show that it
    // was built anew and not filled a second time.
    auto opened = OpenCatalogueStore(file, CatalogueStore::OpenMode::Existing);
    CatalogueStore& store = *opened;
    EXPECT_EQ(store.ListAccounts().size(), 1u);
    std::int64_t records = 0;
    for (const DatabaseInfo& info : store.ListDatabases()) {
        records += info.recordCount;
    }
    // The ten are the sample records, stored beside the books of kDemoBooks.
    EXPECT_EQ(records, static_cast<std::int64_t>(kDemoBooks.size() + 10));
}

// --replace removes the old file only once the demo can be built: a password
// the demo refuses leaves the library's file as it was.
TEST(DemoCommand, AReplacementRefusedForItsPasswordLeavesTheFile) {
    test::TempFolder folder;
    const std::string file = (folder.Path() / "library.db").string();
    CommandOutput cli;
    ASSERT_EQ(RunServiceCommand({"init", "--db", file}, cli.environment), 0) << cli.err.str();
    // Taken after init has finished, so the comparison at the end covers only what the refused
    // demo command does.
    const std::string before = test::FileBytes(file);
    // Sets the password variable alone and leaves others unset. The blank at the end of the value
    // is what the demo refuses.
    cli.environment.getEnv = [](std::string_view name) -> std::optional<std::string> {
        if (name == kPasswordVariable) {
            return "ends in a blank ";
        }
        return std::nullopt;
    };
    EXPECT_EQ(
        RunServiceCommand({"demo", "--db", file, "--hash-cost", "1", "--replace"}, cli.environment),
        1);
    EXPECT_NE(cli.err.str().find("blank"), std::string::npos) << cli.err.str();
    // Tells a deleted file from a changed one, and stops before the bytes of a missing file are
    // read.
    ASSERT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(test::FileBytes(file), before);
}

// An account of a library's own in the catalogue in `file`; `createdAt` as
// the file's version writes it.
void AddLibraryAccount(const std::string& file,
                       const char* createdAt = "2027-01-01T00:00:00+08:00") {
    OpenCatalogueStore(file, CatalogueStore::OpenMode::Existing)
        ->AddAccount(Account{"lib01", "x", "", "2027-12-31", 5, false, createdAt});
}

// --replace deletes a demo database, never a library's catalogue (named by
// $VERODE_SERVICE_DB, say) nor a file of anything else.
TEST(DemoCommand, AReplacementTakesOnlyADemoDatabase) {
    const struct {
        const char* name;
        // Makes the file at the given path. The function returns void because the ASSERT macros
        // need that; a failed one leaves only this function, not the test around it.
        std::function<void(const std::string& file, CommandOutput& cli)> make;
    } kFiles[] = {
        {"a library's catalogue",
         [](const std::string& file, CommandOutput& cli) {
             ASSERT_EQ(RunServiceCommand({"init", "--db", file}, cli.environment), 0);
             AddLibraryAccount(file);
         }},
        {"the demo with an account of the library's added",
         [](const std::string& file, CommandOutput& cli) {
             // Starts from a real demo, so the one added account is all that makes the file a
             // library's own.
             ASSERT_EQ(
                 RunServiceCommand({"demo", "--db", file, "--hash-cost", "1"}, cli.environment), 0);
             AddLibraryAccount(file);
         }},
        {"a library's catalogue of the previous version, which is not even upgraded",
         [](const std::string& file, CommandOutput& cli) {
             ASSERT_EQ(RunServiceCommand({"init", "--db", file}, cli.environment), 0);
             // The older form of the time, with a blank for the T and no offset, goes with the
             // version number set below.
             AddLibraryAccount(file, "2027-01-01 08:00:00");
             sqlite3* raw = nullptr;
             ASSERT_EQ(sqlite3_open(file.c_str(), &raw), SQLITE_OK);
             // Leaving write-ahead logging, if it was on, brings the change into the main file,
             // which is the one whose bytes are compared. Setting schema_version to 2 makes the
             // file look like the previous version; an upgrade before the refusal would alter
             // those bytes.
             ASSERT_EQ(sqlite3_exec(raw,
                                    "PRAGMA journal_mode=DELETE; UPDATE meta SET value = '2' "
                                    "WHERE key = 'schema_version'",
                                    nullptr, nullptr, nullptr),
                       SQLITE_OK);
             sqlite3_close(raw);
         }},
        {"a file of something else",
         [](const std::string& file, CommandOutput&) { std::ofstream(file) << "thesis\n"; }},
    };
    for (const auto& kind : kFiles) {
        SCOPED_TRACE(kind.name);
        // Each kind gets its own folder, so no file of an earlier round is in the way when make
        // runs.
        test::TempFolder folder;
        const std::string file = (folder.Path() / "service.db").string();
        CommandOutput cli;
        kind.make(file, cli);
        // Must follow make and precede the command: the two readings then enclose the refused
        // replacement alone.
        const std::string before = test::FileBytes(file);
        EXPECT_EQ(RunServiceCommand({"demo", "--db", file, "--hash-cost", "1", "--replace"},
                                    cli.environment),
                  1);
        EXPECT_NE(cli.err.str().find("no demo database"), std::string::npos) << cli.err.str();
        EXPECT_EQ(test::FileBytes(file), before);
    }
}

// A database on a server may be a library's working catalogue: the demo,
// with its published password, is never added to one.
TEST(DemoCommand, LeavesACatalogueOnAServerAlone) {
    TestDatabase db(test::StoreKind::Postgres);
    // Without a PostgreSQL server to use, the test is skipped with the reason and does not fail.
    if (!db.Ready()) {
        GTEST_SKIP() << db.SkipReason();
    }
    // An account and a book give the catalogue contents that the snapshot can show to be
    // unchanged.
    db.AddAccount("lib01", "pw1", "", "2027-12-31", 5);
    db.AddBook(1, "978-7-5366-9293-0", "Santi");
    const std::string before = db.Snapshot();
    CommandOutput cli;
    // The option changes nothing for a server: both rounds expect status 1, the same message and
    // the same snapshot.
    for (const bool replace : {false, true}) {
        std::vector<std::string> demo = {"demo", "--db", db.Path(), "--hash-cost", "1"};
        if (replace) {
            demo.push_back("--replace");
        }
        EXPECT_EQ(RunServiceCommand(demo, cli.environment), 1) << cli.out.str();
        EXPECT_NE(cli.err.str().find("holds a catalogue already"), std::string::npos)
            << cli.err.str();
        EXPECT_EQ(db.Snapshot(), before) << (replace ? "with --replace" : "");
    }
}

}  // namespace
}  // namespace verode::service
