// verode-batch asking a Z39.50 or SRU target, Zebra on loopback, for the
// books the catalogue service answers with the empty "[OK]": the records file
// holds the target's records byte for byte, and a target that is down or dies
// during the run costs the run its books, not its end.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "batch/batch_run.h"
#include "batch_process.h"
#include "fake_services.h"
#include "file_bytes.h"
#include "server_process.h"
#include "wait_for.h"
#include "zebra_books.h"
#include "zebra_server.h"

namespace verode::batch {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The OPAC, asked after the target for what it lacks, holding none of
// `lines`; anything else it is asked is a 404 and shows in its targets.
std::map<std::string, std::string> OpacWithout(const std::vector<std::string>& lines) {
    std::map<std::string, std::string> pages = {{"/F", "entry.html"}};
    for (const std::string& line : lines) {
        pages["/F/SESSION-12345?func=find-m&request=" + line +
              "&format=000&adjacent=Y&find_base=NLC01&find_code=ISB"] = "search_no_hits.html";
    }
    return pages;
}

std::string Lines(const std::vector<std::string>& lines) {
    std::string text;
    for (const std::string& line : lines) {
        text += line + "\r\n";
    }
    return text;
}

// The output line of each list line: the one that starts with it.
std::string LineOf(const std::string& out, const std::string& isbn) {
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(isbn, 0) == 0) {
            return line;
        }
    }
    return "";
}

class BatchSources : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_catalogue = std::make_unique<test::ZebraCatalogue>(test::BuildZebraCatalogue());
    }
    static void TearDownTestSuite() { s_catalogue.reset(); }

    void SetUp() override {
        m_dir = fs::temp_directory_path() /
                ("verode-sources-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    static const test::ZebraBook& Book(std::string_view name) {
        const auto& books = s_catalogue->books;
        const auto it = std::find_if(books.begin(), books.end(),
                                     [&](const test::ZebraBook& b) { return b.name == name; });
        if (it == books.end()) {
            throw std::invalid_argument("no book " + std::string(name));
        }
        return *it;
    }

    // verode-batch over `lines` with `source` first; the run's files are
    // then m_dir/books_ok.txt and books_not.txt.
    std::vector<std::string> Arguments(const test::FakeCatalogue& catalogue,
                                       const test::FakeOpac& opac, const std::string& source,
                                       const std::vector<std::string>& lines) {
        std::ofstream(m_dir / "books.txt", std::ios::binary) << Lines(lines);
        return {"--service",
                catalogue.Host(),
                "--opac",
                opac.Host(),
                "--failure-pause",
                "0",
                "--source",
                source,
                (m_dir / "books.txt").string()};
    }

    std::string OkFile() const { return test::FileBytes(m_dir / "books_ok.txt"); }
    std::string NotFile() const { return test::FileBytes(m_dir / "books_not.txt"); }

    static std::unique_ptr<test::ZebraCatalogue> s_catalogue;
    fs::path m_dir;
};

std::unique_ptr<test::ZebraCatalogue> BatchSources::s_catalogue;

// The list names each book in the other form than its record holds where it
// has one, with and without hyphens; each record on its own line.
TEST_F(BatchSources, TheRecordsFileHoldsExactlyTheTargetsRecords) {
    struct Line {
        std::string isbn;
        const char* book;
    };
    const std::vector<Line> list = {
        {"9787503717444", "Isbn10WithHyphensInTheRecord"},
        {"7-5037-2623-7", "TwoRecordsOfOneBook"},
        {"750372790X", "CheckDigitX"},
        {"7532712346", "Isbn13InTheRecord"},
        {"7-02-004111-6", "Isbn13WithHyphensInTheRecord"},
        {"978-7-111-15678-9", "Isbn10WithoutHyphensInTheRecord"},
        {"9791000000015", "Isbn13Only"},
        {"7200123455", "Lacked"},
    };
    std::vector<std::string> lines;
    std::vector<std::string> lacked;
    for (const Line& line : list) {
        lines.push_back(line.isbn);
        if (Book(line.book).records.empty()) {
            lacked.push_back(line.isbn);
        }
    }
    test::ZebraServer zebra(s_catalogue->records);
    for (const bool overSru : {false, true}) {
        const std::string url = overSru ? zebra.SruUrl() : zebra.Z3950Url();
        SCOPED_TRACE(url);
        test::FakeCatalogue catalogue;
        test::FakeOpac opac(OpacWithout(lacked));
        test::BatchProcess program(Arguments(catalogue, opac, url, lines), m_dir);
        ASSERT_TRUE(program.Started());
        program.Wait();

        EXPECT_EQ(program.ExitCode(), kExitCompleted) << program.Err();
        std::string expected;
        for (const Line& line : list) {
            for (const std::string& record : Book(line.book).records) {
                expected += (overSru ? test::AsReceivedOverSru(record) : record) + "\r\n";
            }
        }
        EXPECT_EQ(OkFile(), expected) << program.Out() << zebra.Log();
        EXPECT_EQ(NotFile(), Lines(lacked));
        // A book the target gave records for is asked nowhere else.
        for (const std::string& target : opac.Targets()) {
            EXPECT_TRUE(target == "/F" || target.find("request=7200123455&") != std::string::npos)
                << target;
        }
    }
}

TEST_F(BatchSources, ATargetThatIsDownDoesNotEndTheRun) {
    const std::string url =
        "z3950://127.0.0.1:" + std::to_string(test::FreeLoopbackPort()) + "/Books";
    const std::vector<std::string> lines = {"9787503717444", "7-5037-2623-7", "750372790X",
                                            "7532712346"};
    test::FakeCatalogue catalogue;
    test::FakeOpac opac(OpacWithout(lines));
    test::BatchProcess program(Arguments(catalogue, opac, url, lines), m_dir);
    ASSERT_TRUE(program.Started());
    program.Wait();

    EXPECT_EQ(program.ExitCode(), kExitCompleted) << program.Err();
    EXPECT_EQ(OkFile(), "");
    EXPECT_EQ(NotFile(), Lines(lines));
    // Every book's line says which target it could not ask.
    const std::string out = program.Out();
    for (const std::string& isbn : lines) {
        EXPECT_NE(LineOf(out, isbn).find(url), std::string::npos) << isbn << "\n" << out;
    }
}

TEST_F(BatchSources, ATargetKilledDuringTheRunCostsTheRestOnly) {
    test::ZebraServer zebra(s_catalogue->records);
    const test::ZebraBook& first = Book("TwoRecordsOfOneBook");
    const test::ZebraBook& second = Book("Isbn13InTheRecord");
    const test::ZebraBook& third = Book("Isbn10WithoutHyphensInTheRecord");
    const std::vector<std::string> lines = {first.isbn13, second.isbn13, third.isbn13};
    test::FakeCatalogue catalogue;
    // The service holds the run at the second book long enough to kill the
    // target between the two: the kill follows the request by milliseconds.
    test::ScriptedAnswer held("[OK]");
    held.delay = 2s;
    catalogue.AnswerIsbn(second.isbn13, held);
    test::FakeOpac opac(OpacWithout(lines));
    test::BatchProcess program(Arguments(catalogue, opac, zebra.Z3950Url(), lines), m_dir);
    ASSERT_TRUE(program.Started());

    const std::string firstRecords = first.records[0] + "\r\n" + first.records[1] + "\r\n";
    ASSERT_TRUE(test::WaitFor(
        [&] {
            const auto targets = catalogue.Targets();
            return OkFile() == firstRecords &&
                   std::any_of(targets.begin(), targets.end(), [&](const std::string& t) {
                       return t.find("isbn=" + second.isbn13) != std::string::npos;
                   });
        },
        30s))
        << program.Out();
    zebra.Kill();
    program.Wait();

    EXPECT_EQ(program.ExitCode(), kExitCompleted) << program.Err();
    EXPECT_EQ(OkFile(), firstRecords);
    EXPECT_EQ(NotFile(), Lines({second.isbn13, third.isbn13}));
    EXPECT_NE(LineOf(program.Out(), second.isbn13).find(zebra.Z3950Url()), std::string::npos)
        << program.Out();
}

}  // namespace
}  // namespace verode::batch
