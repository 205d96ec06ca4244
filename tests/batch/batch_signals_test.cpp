// The batch program as its own process, stopped by signals while it waits on
// a slow service, a slow OPAC or a failure pause: where it stops, what its
// files hold, what it reports and how it exits.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "batch_process.h"
#include "fake_services.h"
#include "file_bytes.h"
#include "wait_for.h"

namespace verode::batch {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

using test::Record;
using test::WaitFor;

bool AnyTargetHas(const std::vector<std::string>& targets, std::string_view part) {
    return std::any_of(targets.begin(), targets.end(),
                       [&](const std::string& t) { return t.find(part) != std::string::npos; });
}

struct Outcome {
    int exitCode = -1;  // -1 when the program did not exit by itself
    int killedBy = 0;   // the signal that killed it
    std::string out;
    std::string err;
    std::chrono::milliseconds took{0};
    std::chrono::steady_clock::time_point ended;
};

class BatchSignals : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = fs::temp_directory_path() /
                ("verode-signals-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    fs::path List(std::string_view bytes) {
        const fs::path path = m_dir / "books.txt";
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    // Starts verode-batch with `arguments`; `whileRunning` gets its pid.
    Outcome Run(const std::vector<std::string>& arguments,
                const std::function<void(pid_t)>& whileRunning) {
        const auto start = std::chrono::steady_clock::now();
        test::BatchProcess program(arguments, m_dir);
        Outcome outcome;
        if (!program.Started()) {
            ADD_FAILURE() << "cannot start " << VERODE_BATCH_PROGRAM;
            return outcome;
        }
        whileRunning(program.Pid());
        program.Wait();
        outcome.ended = std::chrono::steady_clock::now();
        outcome.took = std::chrono::duration_cast<std::chrono::milliseconds>(outcome.ended - start);
        outcome.exitCode = program.ExitCode();
        outcome.killedBy = program.KilledBy();
        outcome.out = program.Out();
        outcome.err = program.Err();
        return outcome;
    }

    fs::path m_dir;
};

constexpr const char* kA = "9787503717444";
constexpr const char* kB = "9787111111112";
constexpr const char* kC = "9787300000007";
constexpr const char* kD = "9787020002207";
constexpr const char* kE = "9787530000002";

TEST_F(BatchSignals, AStopEndsTheRunAfterTheIsbnItArrivedDuring) {
    // A has a record, B fails with a 500, C's record is held for a while,
    // then a malformed line and two more ISBNs that must never be asked for.
    const std::string list =
        std::string(kA) + "\r\n" + kB + "\r\n" + kC + "\r\nbad\r\n" + kD + "\r\n" + kE + "\r\n";
    struct Case {
        const char* name;
        int signal;
        std::string waitFor;  // the request the signal arrives during
        bool atOpac;          // that request goes to the OPAC
        std::vector<std::string> extra;
        int exitCode;
        std::string records;  // empty: records built from OPAC pages, checked by count
        int recordLines;
        std::string notFound;
        std::string counters;
    };
    const Case cases[] = {
        {"during a held service request",
         SIGINT,
         std::string("isbn=") + kC,
         false,
         {"--failure-pause", "0"},
         130,
         Record("A") + "\r\n" + Record("C") + "\r\n",
         2,
         std::string(kB) + "\r\n",
         "2/2/1/6"},
        {"during an OPAC lookup: the line is left for the next run",
         SIGINT,
         "set_entry=000001",
         true,
         {"--failure-pause", "0"},
         130,
         Record("A") + "\r\n",
         1,
         std::string(kB) + "\r\n" + kC + "\r\n",
         "1/1/2/6"},
        {"during a failure pause",
         SIGTERM,
         std::string("isbn=") + kB,
         false,
         {"--failure-pause", "8000"},
         143,
         Record("A") + "\r\n",
         1,
         std::string(kB) + "\r\n",
         "1/1/1/6"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetUp();
        test::FakeCatalogue catalogue;
        catalogue.AnswerIsbn(kA, "[OK]" + Record("A") + "\r");
        catalogue.AnswerIsbn(kB, test::ScriptedAnswer("Internal error", 500));
        test::ScriptedAnswer held("[OK]" + Record("C") + "\r");
        held.delay = 1s;
        // With the OPAC case, C has no record at the service and three at
        // the OPAC, each MARC view slow.
        catalogue.AnswerIsbn(kC, c.atOpac ? test::ScriptedAnswer("[OK]") : held);
        test::ManyHitsOpac opac(3, 600ms);
        std::vector<std::string> arguments = {"--service", catalogue.Host(), "--opac", opac.Host()};
        arguments.insert(arguments.end(), c.extra.begin(), c.extra.end());
        arguments.push_back(List(list).string());

        const Outcome outcome = Run(arguments, [&](pid_t pid) {
            ASSERT_TRUE(WaitFor([&] {
                return AnyTargetHas(c.atOpac ? opac.Targets() : catalogue.Targets(), c.waitFor);
            }));
            std::this_thread::sleep_for(300ms);
            ::kill(pid, c.signal);
        });

        EXPECT_EQ(outcome.exitCode, c.exitCode) << outcome.err;
        const std::string records = test::FileBytes(m_dir / "books_ok.txt");
        if (!c.records.empty()) {
            EXPECT_EQ(records, c.records);
        }
        EXPECT_EQ(std::count(records.begin(), records.end(), '\n'), c.recordLines);
        EXPECT_EQ(test::FileBytes(m_dir / "books_not.txt"), c.notFound);
        EXPECT_NE(outcome.err.find(c.counters), std::string::npos) << outcome.err;
        EXPECT_FALSE(AnyTargetHas(catalogue.Targets(), kD)) << "the next ISBN was asked for";
        const std::string finish =
            "fun=finish&code=wudcjt41_zwkz&n1=6&n2=" + c.counters.substr(0, 1) +
            "&n3=" + c.counters.substr(2, 1);
        EXPECT_TRUE(AnyTargetHas(catalogue.Targets(), finish));
        if (c.atOpac) {
            // The stop came while the first hit's page was on its way: the
            // run ends without the pages after it.
            EXPECT_FALSE(AnyTargetHas(opac.Targets(), "set_entry=000003"));
        }
        EXPECT_LT(outcome.took, 6s) << "the pause was not cut short";
    }
}

TEST_F(BatchSignals, AStopDuringALookupOfEndlessHitsIsTakenBeforeTheNextPage) {
    // The OPAC claims 2,147,483,647 hits for C and takes half a second for
    // each MARC view: the pages up to the cap would hold the stop for 25 s.
    test::FakeCatalogue catalogue;
    catalogue.AnswerIsbn(kA, "[OK]" + Record("A") + "\r");
    test::ManyHitsOpac opac(2147483647, 500ms);
    const auto views = [&] {
        const std::vector<std::string> targets = opac.Targets();
        return std::count_if(targets.begin(), targets.end(), [](const std::string& t) {
            return t.find("func=full-set-set") != std::string::npos;
        });
    };
    std::ptrdiff_t viewsAtSignal = 0;
    const fs::path list = List(std::string(kA) + "\r\n" + kC + "\r\n" + kD + "\r\n");
    const Outcome outcome = Run({"--service", catalogue.Host(), "--opac", opac.Host(),
                                 "--failure-pause", "0", list.string()},
                                [&](pid_t pid) {
                                    // Asked for once the first hit's record was built.
                                    ASSERT_TRUE(WaitFor([&] { return views() >= 2; }));
                                    viewsAtSignal = views();
                                    ::kill(pid, SIGTERM);
                                });

    EXPECT_EQ(outcome.exitCode, 143) << outcome.err;
    EXPECT_LE(views(), viewsAtSignal + 1) << "pages fetched after the stop";
    EXPECT_EQ(test::FileBytes(m_dir / "books_ok.txt"), Record("A") + "\r\n")
        << "none of C's records";
    EXPECT_EQ(test::FileBytes(m_dir / "books_not.txt"), std::string(kC) + "\r\n");
    EXPECT_NE(outcome.err.find("1/1/1/3"), std::string::npos) << outcome.err;
    EXPECT_FALSE(AnyTargetHas(catalogue.Targets(), kD)) << "the next ISBN was asked for";
    EXPECT_TRUE(AnyTargetHas(catalogue.Targets(), "fun=finish&code=wudcjt41_zwkz&n1=3&n2=1&n3=1"));
}

TEST_F(BatchSignals, ASecondSignalEndsAtOnceWithWholeLines) {
    // A SIGTERM, then a Ctrl-C while C's answer is still held: the program
    // ends without waiting for it, and leaves the lines it had committed.
    for (const int second : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(second == SIGINT ? "then SIGINT" : "then SIGTERM");
        SetUp();
        test::FakeCatalogue catalogue;
        catalogue.AnswerIsbn(kA, "[OK]" + Record("A") + "\r");
        test::ScriptedAnswer held("[OK]" + Record("C") + "\r");
        held.delay = 2500ms;
        catalogue.AnswerIsbn(kC, held);
        const fs::path list = List(std::string(kA) + "\r\nbad\r\n" + kC + "\r\n" + kD + "\r\n");
        std::chrono::steady_clock::time_point secondSent;
        const Outcome outcome =
            Run({"--service", catalogue.Host(), "--opac", "127.0.0.1:9", list.string()},
                [&](pid_t pid) {
                    ASSERT_TRUE(WaitFor([&] { return AnyTargetHas(catalogue.Targets(), kC); }));
                    std::this_thread::sleep_for(200ms);
                    ::kill(pid, SIGTERM);
                    std::this_thread::sleep_for(200ms);
                    ::kill(pid, second);
                    secondSent = std::chrono::steady_clock::now();
                });
        EXPECT_EQ(outcome.killedBy, 0);
        EXPECT_EQ(outcome.exitCode, 128 + second);
        // C's answer is still held for about two seconds.
        EXPECT_LT(outcome.ended - secondSent, 1000ms) << "waited for the held answer";
        EXPECT_EQ(test::FileBytes(m_dir / "books_ok.txt"), Record("A") + "\r\n");
        EXPECT_EQ(test::FileBytes(m_dir / "books_not.txt"), "bad\r\n");
        EXPECT_FALSE(AnyTargetHas(catalogue.Targets(), "fun=finish"));
    }
}

}  // namespace
}  // namespace verode::batch
