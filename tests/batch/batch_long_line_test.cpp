// The batch program as its own process on a list that holds a line of 100 MB
// between two ISBNs: the line is reported cut short, the ISBNs around it are
// fetched as ever, and the program needs no more memory for it than for a
// list of two lines.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "batch_process.h"
#include "fake_services.h"
#include "file_bytes.h"

namespace verode::batch {
namespace {

namespace fs = std::filesystem;

using test::Record;

// The high-water mark of a process's resident set, from its status file;
// 0 once it has let go of its memory.
long HighWaterKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("VmHWM:")) {
            return std::stol(line.substr(6));
        }
    }
    return 0;
}

struct Outcome {
    int exitCode = -1;  // -1 when the program did not exit by itself
    long peakKiB = 0;   // its largest resident set
    std::string out;
    std::string err;
};

class BatchLongLine : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = fs::temp_directory_path() /
                ("verode-long-line-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    // One line of a list, in the list's bytes: `text`, then `repeated` written
    // `count` times in pieces, so that the test never holds a long line.
    struct Line {
        std::string text;
        std::string repeated;
        std::size_t count = 0;
    };
    // verode-batch on a list of `lines`, each ending in `lineEnd`, after `start`.
    Outcome Run(const std::string& service, const std::vector<Line>& lines,
                std::string_view lineEnd, std::string_view start) {
        const fs::path list = m_dir / "books.txt";
        {
            std::ofstream file(list, std::ios::binary);
            file << start;
            for (const Line& line : lines) {
                file << line.text;
                std::string piece;
                for (std::size_t i = 0; i < std::min<std::size_t>(line.count, 1 << 16); ++i) {
                    piece += line.repeated;
                }
                for (std::size_t left = line.count; left > 0;) {
                    const std::size_t n = std::min<std::size_t>(left, 1 << 16);
                    file.write(piece.data(),
                               static_cast<std::streamsize>(n * line.repeated.size()));
                    left -= n;
                }
                file << lineEnd;
            }
        }
        test::BatchProcess program({"--service", service, "--opac", "127.0.0.1:9", list.string()},
                                   m_dir);
        Outcome outcome;
        if (!program.Started()) {
            ADD_FAILURE() << "cannot start " << VERODE_BATCH_PROGRAM;
            return outcome;
        }
        // Its peak is read while it runs: the one that wait4 reports counts
        // the peak of this process too, whose memory the program's start shares.
        while (!program.HasEnded()) {
            outcome.peakKiB = std::max(outcome.peakKiB, HighWaterKiB(program.Pid()));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        outcome.exitCode = program.ExitCode();
        outcome.out = program.Out();
        outcome.err = program.Err();
        return outcome;
    }

    fs::path m_dir;
};

TEST_F(BatchLongLine, AHundredMegabyteLineIsReportedCutShortInBoundedMemory) {
    constexpr std::size_t kLongLineBytes = 100 * 1024 * 1024;
    // What the long line may cost at most: far more than the pieces it is
    // read in, far less than the line.
    constexpr long kLimitKiB = 64 * 1024;
    test::FakeCatalogue catalogue;
    catalogue.AnswerIsbn("9787503717444", "[OK]" + Record("A") + "\r");
    catalogue.AnswerIsbn("9787111111116", "[OK]" + Record("B") + "\r");
    const auto wide = [](std::string_view ascii) {
        std::string out;
        for (const char c : ascii) {
            out += {c, '\0'};
        }
        return out;
    };
    struct Case {
        const char* name;
        std::string start;  // a byte-order mark
        std::function<std::string(std::string_view)> encode;
        std::string notFound;
    };
    const Case cases[] = {
        {"GBK", "", [](std::string_view ascii) { return std::string(ascii); },
         std::string(4096, 'x') + "\r\n"},
        {"UTF-16", "\xFF\xFE", wide, "\xEF\xBB\xBF" + std::string(2048, 'x') + "\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Line first{c.encode("9787503717444"), {}, 0};
        const Line last{c.encode("9787111111116"), {}, 0};
        const std::string x = c.encode("x");
        const Outcome twoLines = Run(catalogue.Host(), {first, last}, c.encode("\r\n"), c.start);
        ASSERT_EQ(twoLines.exitCode, 0) << twoLines.err;

        const Outcome outcome =
            Run(catalogue.Host(), {first, {"", x, kLongLineBytes / x.size()}, last},
                c.encode("\r\n"), c.start);

        EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
        EXPECT_EQ(outcome.out, "9787503717444：A\n" + std::string(64, 'x') +
                                   "…（共104857600字节）：------------------------------>>>"
                                   "ISBN错误！\n9787111111116：B\n");
        EXPECT_EQ(test::FileBytes(m_dir / "books_not.txt"), c.notFound);
        EXPECT_EQ(test::FileBytes(m_dir / "books_ok.txt"),
                  Record("A") + "\r\n" + Record("B") + "\r\n");
        EXPECT_NE(outcome.err.find("2/2/1/3"), std::string::npos) << outcome.err;
        const long growthKiB = outcome.peakKiB - twoLines.peakKiB;
        RecordProperty(std::string(c.name) + "_growth_kib", std::to_string(growthKiB));
        EXPECT_LT(growthKiB, kLimitKiB) << "peak " << outcome.peakKiB << " KiB against "
                                        << twoLines.peakKiB << " KiB for two lines";
    }
}

}  // namespace
}  // namespace verode::batch
