// The batch program over a demo ISBN list against the reference service with
// its demo data: the files a cataloguer would get from the bundled demo.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "admin/demo_database.h"
#include "admin/demo_files.h"
#include "admin/iso2709_stream.h"
#include "batch/batch_run.h"
#include "service_fixture.h"

namespace verode::service {
namespace {

namespace fs = std::filesystem;

TEST(BatchAgainstDemo, WritesTheDemoBooksAndTheLinesItCouldNotFind) {
    test::TestDatabase db;
    DemoOptions options;
    options.agencyName = "VeRode";
    // A fixed time keeps the demo data the same from run to run, as the expected files need.
    options.clock = [] { return marc::LocalDateTime{2027, 1, 2, 3, 4, 5}; };
    options.hashCost = test::kTestHashCost;
    FillDemoDatabase(*db.Open(), options);
    test::TestClock clock;
    test::RunningService service(db.Path(), clock.AsClock());

    const fs::path list = db.Folder() / "books.txt";
    // The unnamed stream is closed at the end of this statement, so the list is complete on disk
    // before the batch reads it. Its seven lines mix ISBN-13 and ISBN-10, with and without
    // hyphens, and end with a repeat of the first.
    std::ofstream(list, std::ios::binary)
        << "9787536692930\r\n7-02-000913-1\r\n978-7-5063-6543-7\r\n7503726237\r\n"
           "not an ISBN\r\n9787108012340\r\n9787536692930\r\n";
    ::setenv("VERODE_PASSWORD", std::string(kDemoAccountPassword).c_str(), 1);
    // The program's messages go to temporary files and are not checked; the result files and the
    // exit code are.
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    // The one book held nowhere falls through to an OPAC that is not there.
    const int code =
        batch::RunBatch({"--service", service.Host(), "--opac", "127.0.0.1:9", "--failure-pause",
                         "0", "--user", std::string(kDemoAccountCode), list.string()},
                        out, err);
    ::unsetenv("VERODE_PASSWORD");
    std::fclose(out);
    std::fclose(err);
    // Two lines end up in books_not.txt, yet the run counts as completed.
    ASSERT_EQ(code, batch::kExitCompleted);

    const auto book = [](const char* file) {
        return test::BuildRecordFromLines(
            test::FileBytes(fs::path(VERODE_FIXTURES_DIR) / "service/demo" / file));
    };
    std::vector<std::string> samples;
    for (const StreamPiece& piece : SplitAtRecordTerminators(DemoFile(kDemoSampleRecordsFile))) {
        samples.emplace_back(piece.bytes);
    }
    // Four ISBNs give five records, since 7503726237 brings both samples[3] and samples[4]. The
    // repeated first ISBN is not written a second time.
    EXPECT_EQ(test::FileBytes(db.Folder() / "books_ok.txt"),
              book("santi.lines") + "\r\n" + book("weicheng.lines") + "\r\n" +
                  book("huozhe.lines") + "\r\n" + samples[3] + "\r\n" + samples[4] + "\r\n");
    EXPECT_EQ(test::FileBytes(db.Folder() / "books_not.txt"), "not an ISBN\r\n9787108012340\r\n");

    const auto accounts = db.Open()->ListAccounts();
    ASSERT_EQ(accounts.size(), 1u);
    // Four answers had records, the double one costing a single unit. The repeat, the miss and the
    // line that is no ISBN cost nothing.
    EXPECT_EQ(accounts[0].allowance, kDemoAccountAllowance - 4);
}

}  // namespace
}  // namespace verode::service
