/*
 * Executes whole download runs against a table of answers and a temporary folder, then checks what
 * they leave behind: the requests in order, the bytes of the files, log lines, counters, events
 * and the allowance. A run checks the version, reads the list, asks the service for each ISBN,
 * turns to the configured sources when the service has an empty answer, and ends with a usage
 * report. Clock, steady time, fetcher and targets are supplied by the fixture, so results are
 * exact and waits take no real time.
 */
#include "run/download_run.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "file_bytes.h"
#include "iso2709_reader.h"
#include "marc/record_builder.h"
#include "marc/record_export.h"
#include "marc/title_reader.h"
#include "opac_fixtures.h"
#include "record_readers.h"
#include "text/codepage.h"

namespace verode::run {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::string Gbk(std::string_view utf8) {
    return text::Utf8ToGbk(utf8);
}

// Ends in the question mark, so the URL builders can append parameters directly. The fetcher also
// uses it as a prefix to tell service requests from pages of other hosts.
constexpr std::string_view kBase = "http://svc/VeRode.asp?";

std::string IsbnUrl(std::string_view isbn, int db = 0, std::string_view code = "",
                    std::string_view pass = "") {
    return std::string(kBase) + "fun=isbn&code=" + std::string(code) +
           "&pass=" + std::string(pass) + "&db=" + std::to_string(db) +
           "&isbn=" + std::string(isbn);
}

// n1 is the number of lines, n2 the ISBNs found and n3 the records. A run that ends with the
// counters 2/4/2/4 (found, records, not found, total) therefore reports 4, 2, 4. The default code
// is what a run without a login sends.
std::string FinishUrl(int n1, int n2, int n3, std::string_view code = "wudcjt41_zwkz") {
    return std::string(kBase) + "fun=finish&code=" + std::string(code) +
           "&n1=" + std::to_string(n1) + "&n2=" + std::to_string(n2) + "&n3=" + std::to_string(n3);
}

const std::string kVerUrl = std::string(kBase) + "fun=ver";

// A front end that remembers everything it was told, in order.
class RecordingFrontEnd : public RunFrontEnd {
public:
    bool duplicateOption = true;
    bool checkDigitOption = false;
    // These three are called from inside the run, so a test can change the database number between
    // requests or raise a stop at a chosen pump or pause.
    std::function<int()> database = [] { return 0; };
    std::function<void()> onProcessMessages = [] {};
    std::function<void()> onFailurePause = [] {};
    // A stop asked for outside the pumps, as a signal asks for it.
    bool stopPending = false;
    // Set by Run() before each run, and needed again after a test has replaced `ui` by a new
    // object. CollectStopRequest() writes through it.
    RunFlags* flags = nullptr;

    std::vector<std::string> log;
    std::vector<std::string> events;
    std::vector<std::string> counters;
    std::vector<int> progress;
    std::vector<std::string> allowances;
    std::vector<std::string> captions;
    int pauses = 0;
    bool running = false;

    bool DuplicateOption() override { return duplicateOption; }
    bool CheckDigitOption() override { return checkDigitOption; }
    int DatabaseNumber() override { return database(); }
    void ShowError(std::string_view text) override { events.push_back("error:" + U(text)); }
    void ShowCompletion(std::string_view text) override { events.push_back("done:" + U(text)); }
    void OpenWebSite() override { events.push_back("website"); }
    void EnterRunningState() override {
        running = true;
        // A run starts with an empty log, so after two runs `log` holds the second one's lines.
        // The other lists keep growing.
        log.clear();
        events.push_back("enter");
    }
    void LeaveRunningState() override {
        running = false;
        events.push_back("leave");
    }
    void ShowCurrentIsbn(std::string_view caption) override { captions.push_back(U(caption)); }
    void ShowCounters(std::string_view text) override { counters.emplace_back(text); }
    void ShowProgress(int position) override { progress.push_back(position); }
    void ShowAllowance(std::string_view text) override { allowances.push_back(U(text)); }
    void ShowRate(std::string_view text) override { events.push_back("rate:" + U(text)); }
    void AppendLogLine(std::string_view line) override { log.push_back(U(line)); }
    // Needs a log with at least one line, as erasing from an empty vector is undefined.
    void RemoveFirstLogLine() override { log.erase(log.begin()); }
    void SelectLastLogLine() override {}
    void ProcessMessages() override { onProcessMessages(); }
    // Passes a pending stop on only when the run asks for it, which is how a signal differs from
    // the stop button. stopPending stays set, so a later call raises the flag again.
    void CollectStopRequest() override {
        if (stopPending) {
            flags->stopRequested = true;
        }
    }
    void FailurePause() override {
        ++pauses;
        onFailurePause();
    }

private:
    // Texts reach the front end in GBK, while the expectations are written in UTF-8.
    static std::string U(std::string_view gbk) { return text::GbkToUtf8(gbk); }
};

// GoogleTest makes a new fixture for each test, but a test may call Run() several times on it.
// Answers, login, requests, paceSleeps and steadyNow then carry over, so a test that compares one
// of them exactly has to clear or reset it between runs.
class DownloadRunTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id and the test's name keep test programs that run side by side out of each
        // other's folders.
        m_dir = fs::temp_directory_path() /
                ("verode-run-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Does not mind an existing folder. Tests that call SetUp() again between cases get the
        // default paths back but keep the files already there, unless they call TearDown() first.
        fs::create_directories(m_dir);
        m_files = {(m_dir / "list.txt").string(), (m_dir / "list_ok.txt").string(),
                   (m_dir / "list_not.txt").string()};
        // The same version as ownVersion in Run(), so the version check passes unless a test
        // changes this answer.
        answers[kVerUrl] = "[OK]1.3";
    }
    void TearDown() override { fs::remove_all(m_dir); }

    void WriteList(std::string_view bytes) {
        // Binary, so that line ends, byte-order marks and NUL bytes reach the run exactly as
        // given. The temporary stream is closed at the end of the statement, before the run opens
        // the list.
        std::ofstream(m_files.isbnList, std::ios::binary) << bytes;
    }

    static std::string Read(const std::string& path) { return verode::test::FileBytes(path); }

    // Builds the services and the DownloadRun anew from the fixture's fields, so a test can change
    // listEncoding, alsoWrite, sources or targets and simply call it again. login and flags are
    // the fixture's own objects: the run lowers login.remaining and sets flags.stopRequested in
    // them.
    RunResult Run() {
        RunServices services;
        services.serviceBaseAddress = std::string(kBase);
        services.opacHost = "opac.test";
        services.agencyName = "TEST";
        services.ownVersion = "1.3";
        // Fixed, because the time appears in the log as [08:05:09] and goes into records built
        // from OPAC pages. OpacRecord() and FailureLine() depend on the same moment.
        services.clock = [] { return marc::LocalDateTime{2026, 12, 15, 8, 5, 9}; };
        services.listEncoding = listEncoding;
        services.alsoWrite = alsoWrite;
        services.fetcher = [this](std::string_view url, bool fromUtf8) {
            requests.emplace_back(url);
            EXPECT_FALSE(fromUtf8 && url.starts_with(kBase)) << "service answers are raw bytes";
            // A URL without an entry gives an empty page, which the run takes for a failed
            // request. That differs from the answer "[OK]" with nothing after it, which sends the
            // ISBN on to the sources.
            const auto it = answers.find(std::string(url));
            return it == answers.end() ? std::string() : it->second;
        };
        services.sources = sources;
        // A wait is noted and added to steadyNow at once, so the run sees its interval pass
        // without the test sleeping.
        services.steadyTime = {[this] { return steadyNow; },
                               [this](std::chrono::milliseconds wait) {
                                   paceSleeps.push_back(wait);
                                   steadyNow += wait;
                               }};
        // Each target gets a reference to the fixture's scripts and looks itself up by name at
        // every query, so a script may be replaced between two runs.
        services.makeTarget = [this](const SourceSettings& source) {
            return std::make_unique<FakeTarget>(source.name, targets);
        };
        ui.flags = &flags;
        DownloadRun run(ui, services, login, flags);
        return run.Execute(m_files);
    }

    // A Z39.50 or SRU target: its answer to each query, by the target's name.
    using TargetScript = std::function<SourceAnswer(const IsbnQuery&)>;
    class FakeTarget : public RecordSource {
    public:
        FakeTarget(std::string name, std::map<std::string, TargetScript>& scripts)
            : m_name(std::move(name)), m_scripts(scripts) {}
        std::string_view Name() const override { return m_name; }
        SourceAnswer RecordsFor(const IsbnQuery& query, SourceContext&) override {
            // at() throws for a name without a script, so each target listed in `sources` needs an
            // entry in `targets`.
            SourceAnswer answer = m_scripts.at(m_name)(query);
            // Filled in here so that scripts can leave the name out; the log lines about failures
            // and rests show it.
            answer.source = Name();
            return answer;
        }

    private:
        std::string m_name;
        std::map<std::string, TargetScript>& m_scripts;
    };

    // Requests other than the version check and the usage report.
    std::vector<std::string> IsbnRequests() const {
        std::vector<std::string> out;
        for (const std::string& r : requests) {
            // Pages of the OPAC pass this filter as well. An exact match on the result therefore
            // also proves that the OPAC was not asked.
            if (r != kVerUrl && r.find("fun=finish") == std::string::npos) {
                out.push_back(r);
            }
        }
        return out;
    }

    // Field 200 with the title in subfield a and "A" in subfield f; the title has to be in GBK or
    // GB18030 already. The fixed clock makes two calls with the same title equal byte for byte, so
    // expected files can be put together from titles.
    static std::string Record(std::string_view title) {
        marc::RecordBuilder builder("T", [] { return marc::LocalDateTime{2026, 1, 2, 3, 4, 5}; });
        return builder.BookDataToBookMarc("2001 |a" + std::string(title) + "|fA");
    }

    // The pages of opac.test for the line "978-7-5600-1234-5", whose search
    // finds three hits, as the fetcher hands them over (converted from
    // UTF-8): the MARC view of each hit in `views`; a hit without one is a
    // page that does not arrive.
    void ServeOpac(const std::map<int, std::string>& views) {
        const std::string origin = "http://opac.test";
        const std::string action = origin + "/F/SESSION-12345";
        const auto page = [&](std::string_view name) {
            return text::Utf8ToGb18030(test::ReadOpacFixture(name, origin));
        };
        answers[origin + "/F"] = page("entry.html");
        // The search carries the line as typed, hyphens included. A list has to hold exactly
        // 978-7-5600-1234-5 for this page to be found.
        answers[action +
                "?func=find-m&request=978-7-5600-1234-5&format=000&adjacent=Y&find_base=NLC01"
                "&find_code=ISB"] = page("search_set_number.html");
        // Adds pages but removes none: a hit left out of `views` still has its page if an earlier
        // call served it, so a test that wants it missing has to erase it.
        for (const auto& [hit, name] : views) {
            answers[OpacViewUrl(hit)] = page(name);
        }
    }
    static std::string OpacViewUrl(int hit) {
        // The entry number has six digits, which this prefix gives for hits 1 to 9.
        return "http://opac.test/F/"
               "SESSION-12345?func=full-set-set&set_number=004711&set_entry=00000" +
               std::to_string(hit) + "&format=001";
    }
    // The record the run builds from field lines of an OPAC page.
    static std::string OpacRecord(std::string_view fieldLinesUtf8) {
        // Agency name and clock have to equal those in Run(), or the expected record would differ
        // from the one the run builds.
        marc::RecordBuilder builder("TEST",
                                    [] { return marc::LocalDateTime{2026, 12, 15, 8, 5, 9}; });
        return builder.BookDataToBookMarc(text::Utf8ToGb18030(fieldLinesUtf8));
    }

    RecordingFrontEnd ui;
    ListEncoding listEncoding = ListEncoding::Auto;
    std::vector<ExportForm> alsoWrite;
    LoginState login;
    RunFlags flags;
    std::map<std::string, std::string> answers;
    std::vector<std::string> requests;
    std::vector<SourceSettings> sources = {OpacSourceSettings()};
    std::map<std::string, TargetScript> targets;
    // Steady time passes only by the pacing's sleeps and the tests' steps.
    SteadyTime::Point steadyNow{};
    std::vector<std::chrono::milliseconds> paceSleeps;
    fs::path m_dir;
    RunFiles m_files;
};

// Lines of blanks and tabs are not counted, so the total is 0. The rate text is empty when nothing
// was processed, and the usage report still goes out.
TEST_F(DownloadRunTest, BlankListStillReportsAndCompletes) {
    WriteList("\r\n   \r\n\t\n");
    const RunResult result = Run();
    EXPECT_EQ(result.end, RunEnd::Completed);
    EXPECT_THAT(requests, ElementsAre(kVerUrl, FinishUrl(0, 0, 0)));
    EXPECT_EQ(Read(m_files.records), "");
    EXPECT_EQ(Read(m_files.notFound), "");
    EXPECT_EQ(ui.counters.back(), "0/0/0/0");
    EXPECT_THAT(ui.events, ElementsAre("enter", "leave", "rate:", "done:数据下载完成！"));
}

TEST_F(DownloadRunTest, WritesRecordsAndNotFoundLinesWithTheirLogLines) {
    WriteList(
        " 7-5037-1744-0 \r\n"    // one record
        "978-7-111-11111-6\r\n"  // three records
        "not an isbn\r\n"
        "9787300000007\r\n"    // NoNLC
        "7-5037-1744-0\r\n");  // a repeat: skipped without trace
    const std::string one = Record(Gbk("中国发展报告"));
    // A CR ends each record in the service's stream; the records file has CR LF in its place.
    answers[IsbnUrl("9787503717444")] = "[OK]" + one + "\r";
    answers[IsbnUrl("9787111111116")] =
        "[OK]" + Record("First") + "\r" + Record("Second") + "\r" + Record("Third") + "\r";
    answers[IsbnUrl("9787300000007")] = "[OK]NoNLC";

    const RunResult result = Run();

    EXPECT_EQ(result.end, RunEnd::Completed);
    EXPECT_EQ(Read(m_files.records), one + "\r\n" + Record("First") + "\r\n" + Record("Second") +
                                         "\r\n" + Record("Third") + "\r\n");
    EXPECT_EQ(Read(m_files.notFound), "not an isbn\r\n9787300000007\r\n");
    EXPECT_THAT(ui.log, ElementsAre("7-5037-1744-0：中国发展报告", "978-7-111-11111-6：First",
                                    "978-7-111-11111-6：Second", "978-7-111-11111-6：Third",
                                    "not an isbn：------------------------------>>>ISBN错误！",
                                    "9787300000007：------------------------------>>>无此数据！"));
    EXPECT_THAT(IsbnRequests(), ElementsAre(IsbnUrl("9787503717444"), IsbnUrl("9787111111116"),
                                            IsbnUrl("9787300000007")));
    // found/records/not found/total, shown before each requested ISBN is counted.
    EXPECT_THAT(ui.counters, ElementsAre("0/0/0/5", "1/1/0/5", "2/4/1/5", "2/4/2/4"));
    // The total starts at five lines and falls to four once the repeat is met. Two of those four
    // were found, with one and three records, which gives the report 4, 2, 4 and the rate of
    // 50.0%.
    EXPECT_EQ(requests.back(), FinishUrl(4, 2, 4));
    EXPECT_EQ(result.counts.processed, 4);
    // The malformed line and the repeat are not asked for and so get no caption.
    EXPECT_THAT(ui.captions, ElementsAre("下载：7-5037-1744-0", "下载：978-7-111-11111-6",
                                         "下载：9787300000007"));
    EXPECT_EQ(ui.events.back(), "done:数据下载完成！");
    EXPECT_EQ(ui.events[ui.events.size() - 2], "rate:成功率：50.0%");
}

TEST_F(DownloadRunTest, DuplicateKeysFollowTheOption) {
    // The ISBN-10 and ISBN-13 of one book, and the 979 twin of the same nine
    // digits, share a key; malformed lines are never repeats.
    WriteList("7503717440\r\n9787503717444\r\n9797503717441\r\nbad\r\nbad\r\n");
    ui.duplicateOption = true;
    Run();
    EXPECT_THAT(IsbnRequests(), ElementsAre(IsbnUrl("9787503717444")));
    // Two of the five lines repeat the first one's key. What is left is one ISBN and two malformed
    // lines, hence 3.
    EXPECT_EQ(requests.back(), FinishUrl(3, 0, 0));
    // The one request fails here, so its line joins the malformed ones.
    EXPECT_EQ(Read(m_files.notFound), "7503717440\r\nbad\r\nbad\r\n");

    requests.clear();
    ui.duplicateOption = false;
    Run();
    // With the option off each line stands for itself. The ISBN-10 is still asked for in its
    // 13-digit form, and the 979 line keeps its own prefix.
    EXPECT_THAT(IsbnRequests(), ElementsAre(IsbnUrl("9787503717444"), IsbnUrl("9787503717444"),
                                            IsbnUrl("9797503717441")));
    EXPECT_EQ(requests.back(), FinishUrl(5, 0, 0));
}

TEST_F(DownloadRunTest, EmptyAnswerAsksTheOpacWithTheLineAsTyped) {
    WriteList("7-5037-1744-0\r\n");
    login = {"reader", "secret", 10, true};
    answers[IsbnUrl("9787503717444", 0, "reader", "secret")] = "[OK]";
    Run();
    // The OPAC's entry page fails here: a failure pause, then no record.
    EXPECT_THAT(requests, ElementsAre(kVerUrl, IsbnUrl("9787503717444", 0, "reader", "secret"),
                                      "http://opac.test/F", FinishUrl(1, 0, 0, "reader")));
    EXPECT_EQ(ui.pauses, 1);
    // The empty answer led to no record, so it costs nothing of the allowance.
    EXPECT_EQ(login.remaining, 10);
    EXPECT_EQ(Read(m_files.notFound), "7-5037-1744-0\r\n");
    EXPECT_THAT(ui.log, ElementsAre("7-5037-1744-0：------------------------------>>>无此数据！"));
}

TEST_F(DownloadRunTest, AnIsbnFoundInTheOpacGetsAllItsRecordsOrNone) {
    WriteList("978-7-5600-1234-5\r\n");
    answers[IsbnUrl("9787560012345")] = "[OK]";
    const std::string book = OpacRecord(test::kBookFieldLinesUtf8);
    const std::string english = OpacRecord(test::kEnglishFieldLinesUtf8);
    const std::string line = "978-7-5600-1234-5";

    SCOPED_TRACE("all three hits arrive");
    ServeOpac(
        {{1, "marc_view_book.html"}, {2, "marc_view_english.html"}, {3, "marc_view_book.html"}});
    // The three hits stay in the order of the set, and the book that turns up twice is written
    // twice: records are not compared with each other.
    Run();
    EXPECT_EQ(Read(m_files.records), book + "\r\n" + english + "\r\n" + book + "\r\n");
    EXPECT_EQ(Read(m_files.notFound), "");
    EXPECT_EQ(ui.counters.back(), "1/3/0/1");

    SCOPED_TRACE("the second hit's page does not arrive");
    // One page that fails costs the line all its records, hits 1 and 3 included. The line goes to
    // the not-found file instead, where another run can take it up whole.
    answers.erase(OpacViewUrl(2));
    Run();
    // The records file is begun anew by each run, so nothing is left of the three records of the
    // first.
    EXPECT_EQ(Read(m_files.records), "");
    EXPECT_EQ(Read(m_files.notFound), line + "\r\n");
    EXPECT_THAT(ui.log,
                ElementsAre(line + "------------------------->>>访问服务器失败！[08:05:09]"));
    EXPECT_EQ(ui.pauses, 1);
    EXPECT_EQ(ui.counters.back(), "0/0/1/1");
    EXPECT_EQ(requests.back(), FinishUrl(1, 0, 0));
}

TEST_F(DownloadRunTest, AStopBetweenOpacHitPagesLeavesTheLineForTheNextRun) {
    // Asked for once the first hit is read (the run pumps messages before the
    // line's request and after every hit): no further page is fetched, and the
    // line gets none of its records but a place in the not-found file.
    struct Case {
        const char* name;
        bool bySignal;  // pending until the run collects it, as a signal's is
    };
    const Case cases[] = {{"the stop button, seen in a pump", false},
                          {"a signal, collected by the run", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        requests.clear();
        // A new front end drops the hook and the stopPending of the case before. The stop flag
        // itself is cleared by the run when it starts.
        ui = RecordingFrontEnd();
        WriteList("978-7-5600-1234-5\r\n9787111111112\r\n");
        answers[IsbnUrl("9787560012345")] = "[OK]";
        ServeOpac({{1, "marc_view_book.html"},
                   {2, "marc_view_english.html"},
                   {3, "marc_view_book.html"}});
        int pumps = 0;
        ui.onProcessMessages = [&] {
            // Pump 1 comes before the line's request and pump 2 after the first hit. The stop
            // therefore falls between the pages of hits 1 and 2 and stays requested from then on.
            if (++pumps >= 2) {
                (c.bySignal ? ui.stopPending : flags.stopRequested) = true;
            }
        };
        const RunResult result = Run();
        EXPECT_EQ(result.end, RunEnd::Completed);
        EXPECT_EQ(std::count(requests.begin(), requests.end(), OpacViewUrl(1)), 1);
        EXPECT_EQ(std::count(requests.begin(), requests.end(), OpacViewUrl(2)), 0);
        EXPECT_EQ(std::count(requests.begin(), requests.end(), IsbnUrl("9787111111112")), 0);
        EXPECT_EQ(Read(m_files.records), "");
        EXPECT_EQ(Read(m_files.notFound), "978-7-5600-1234-5\r\n");
        EXPECT_THAT(ui.log, IsEmpty()) << "it may well have records";
        // The interrupted line counts as not found. The second line was not asked for, so it shows
        // only in the total of 2 and in notReached.
        EXPECT_EQ(ui.counters.back(), "0/0/1/2");
        EXPECT_EQ(result.counts.notReached, 1);
        EXPECT_EQ(requests.back(), FinishUrl(2, 0, 0));
        EXPECT_EQ(ui.events.back(), "done:数据下载完成！");
    }
}

TEST_F(DownloadRunTest, AnOpacRecordTooLongForIso2709IsReportedAsMalformed) {
    WriteList("978-7-5600-1234-5\r\n");
    answers[IsbnUrl("9787560012345")] = "[OK]";
    ServeOpac({{1, "marc_view_english.html"},
               {2, "marc_view_english.html"},
               {3, "marc_view_english.html"}});
    // A title of 10,000 bytes: more than a field may hold.
    std::string& second = answers[OpacViewUrl(2)];
    const std::string title = "Cataloguing &amp; classification";
    ASSERT_NE(second.find(title), std::string::npos);
    // A directory entry has four digits for a field's length, so 9999 bytes is the most it can
    // state.
    second.replace(second.find(title), title.size(), std::string(10000, 'x'));
    Run();
    // A hit that arrives but cannot be made into a record does not void the line, unlike a page
    // that does not arrive. The other two records are written and the ISBN counts as found.
    EXPECT_EQ(Read(m_files.notFound), "");
    EXPECT_THAT(ui.log, testing::Contains(
                            "978-7-5600-1234-5：------------------------------>>>数据格式错误！"));
    EXPECT_EQ(ui.counters.back(), "1/2/0/1");
}

TEST_F(DownloadRunTest, AllowanceIsShownBeforeAndLoweredOncePerAnsweredIsbn) {
    WriteList("9787503717444\r\n9787111111112\r\n9787300000007\r\n");
    login = {"reader", "p&ss", 5, true};
    // The '&' of the password has to be escaped as %26, or it would start a new parameter.
    answers[IsbnUrl("9787503717444", 0, "reader", "p%26ss")] = "[OK]" + Record("A") + "\r";
    answers[IsbnUrl("9787111111112", 0, "reader", "p%26ss")] =
        "[OK]" + Record("B") + "\r" + Record("C") + "\r";
    answers[IsbnUrl("9787300000007", 0, "reader", "p%26ss")] = "[OK]NoNLC";
    Run();
    // Before each ISBN, then once more at the end of the run.
    EXPECT_THAT(ui.allowances,
                ElementsAre("剩余条数：5", "剩余条数：4", "剩余条数：3", "剩余条数：3"));
    // The charge is for the ISBN, not for the record: 5 falls to 4 for A and to 3 for B and C
    // together, while NoNLC costs nothing.
    EXPECT_EQ(login.remaining, 3);
    EXPECT_EQ(requests.back(), FinishUrl(3, 2, 3, "reader"));
}

TEST_F(DownloadRunTest, AllowanceShownAfterTheRunIsTheOneLeft) {
    // The line that is charged comes last, so the lowered value can be shown only after the loop.
    // The display goes 5, 5 and finally 4.
    WriteList("9787300000007\r\n9787503717444\r\n");
    login = {"reader", "secret", 5, true};
    answers[IsbnUrl("9787300000007", 0, "reader", "secret")] = "[OK]NoNLC";
    answers[IsbnUrl("9787503717444", 0, "reader", "secret")] = "[OK]" + Record("A") + "\r";
    Run();
    ASSERT_FALSE(ui.allowances.empty());
    EXPECT_EQ(ui.allowances.back(), "剩余条数：4");
    EXPECT_EQ(login.remaining, 4);
}

TEST_F(DownloadRunTest, DatabaseNumberIsReadForEveryRequest) {
    WriteList("9787503717444\r\n9787111111112\r\n");
    // Counts up at each call, so the numbers 2 and 3 in the two URLs show one reading for each
    // request.
    int next = 2;
    ui.database = [&] { return next++; };
    Run();
    EXPECT_THAT(IsbnRequests(),
                ElementsAre(IsbnUrl("9787503717444", 2), IsbnUrl("9787111111112", 3)));
}

TEST_F(DownloadRunTest, ZeroEndsTheRunAfterThatIsbn) {
    WriteList("9787503717444\r\n9787111111112\r\n");
    answers[IsbnUrl("9787503717444")] = "[OK]ZERO";
    const RunResult result = Run();
    EXPECT_EQ(result.end, RunEnd::Completed);
    // ZERO raises the same flag as a stop by the user. The run thus ends on its normal path, with
    // the usage report and the completion message.
    EXPECT_TRUE(flags.stopRequested);
    EXPECT_THAT(IsbnRequests(), ElementsAre(IsbnUrl("9787503717444")));
    EXPECT_EQ(Read(m_files.records), "");
    EXPECT_EQ(Read(m_files.notFound), "");
    // The refused line is neither found nor not found, so it is missing from both files and from
    // the count, though the report's total still has both lines.
    EXPECT_EQ(result.counts.processed, 0);
    EXPECT_EQ(requests.back(), FinishUrl(2, 0, 0));
    EXPECT_THAT(ui.log, ElementsAre("9787503717444：已无权下载数据！"));
    EXPECT_THAT(ui.events,
                ElementsAre("enter",
                            "error:用户没有登录、有效期已过或用户购买的数据已经使用完毕，"
                            "则再无权下载数据！",
                            "leave", "rate:", "done:数据下载完成！"));
}

TEST_F(DownloadRunTest, FailedRequestPausesAndKeepsTheLineForAnotherTry) {
    WriteList("9787503717444\r\n9787111111112\r\n");
    answers[IsbnUrl("9787111111112")] = "[OK]" + Record("B") + "\r";
    const RunResult result = Run();
    EXPECT_EQ(ui.pauses, 1);
    EXPECT_EQ(Read(m_files.notFound), "9787503717444\r\n");
    EXPECT_EQ(result.counts.notFound, 1);
    // When the service's own request fails, the log line does not name the ISBN. Failures of a
    // source put the list line in front, as FailureLine() has it.
    EXPECT_THAT(ui.log, ElementsAre("------------------------->>>访问服务器失败！[08:05:09]",
                                    "9787111111112：B"));
    EXPECT_EQ(requests.back(), FinishUrl(2, 1, 1));
}

TEST_F(DownloadRunTest, StopDuringAPauseEndsTheRunNormally) {
    WriteList("9787503717444\r\n9787111111112\r\n");
    // Raised from within the pause after the first failure. The run has to look at the flag before
    // it asks for the second line.
    ui.onFailurePause = [&] { flags.stopRequested = true; };
    const RunResult result = Run();
    EXPECT_EQ(result.end, RunEnd::Completed);
    EXPECT_THAT(IsbnRequests(), ElementsAre(IsbnUrl("9787503717444")));
    EXPECT_EQ(requests.back(), FinishUrl(2, 0, 0));
    EXPECT_EQ(ui.events.back(), "done:数据下载完成！");
    EXPECT_FALSE(ui.running);
}

TEST_F(DownloadRunTest, StopRequestedBeforeTheRunIsCleared) {
    WriteList("9787503717444\r\n");
    // A flag left from an earlier run. Execute() clears it at its start, or no ISBN would be asked
    // for.
    flags.stopRequested = true;
    Run();
    EXPECT_THAT(IsbnRequests(), ElementsAre(IsbnUrl("9787503717444")));
}

TEST_F(DownloadRunTest, StopSeenAtTheNextIsbnNeverCutsRecordsShort) {
    WriteList("9787503717444\r\n9787111111112\r\n");
    answers[IsbnUrl("9787503717444")] = "[OK]" + Record("A") + "\r" + Record("B") + "\r";
    // The stop is raised by the pump before the first request already. That ISBN is still asked
    // for and both its records are written, as the flag takes effect at the next line.
    ui.onProcessMessages = [&] { flags.stopRequested = true; };
    Run();
    EXPECT_EQ(Read(m_files.records), Record("A") + "\r\n" + Record("B") + "\r\n");
    EXPECT_THAT(IsbnRequests(), ElementsAre(IsbnUrl("9787503717444")));
}

TEST_F(DownloadRunTest, LogKeepsItsCapButNotForFailedRequests) {
    std::string list;
    for (int i = 0; i < 503; ++i) {
        list += "bad" + std::to_string(i) + "\r\n";
    }
    list += "9787503717444\r\n9787111111112\r\nlast\r\n";
    WriteList(list);
    Run();
    // 501 lines, then each capped line first drops the oldest; the two
    // failures are added without dropping anything, and the last line then
    // drops one line only.
    ASSERT_EQ(ui.log.size(), 503u);
    // After bad502 the log holds bad2 to bad502, 501 lines. The two failures make it 503, and
    // "last" drops bad2 and adds itself. So bad3 is at index 0, bad502 at 499, the failures at 500
    // and 501, and "last" at 502.
    EXPECT_EQ(ui.log.front(), "bad3：------------------------------>>>ISBN错误！");
    EXPECT_EQ(ui.log[500], "------------------------->>>访问服务器失败！[08:05:09]");
    EXPECT_EQ(ui.log.back(), "last：------------------------------>>>ISBN错误！");
}

TEST_F(DownloadRunTest, ProgressWrapsAtTheHundredAndFirstIsbn) {
    std::string list;
    for (int i = 0; i < 102; ++i) {
        // The nine digits after 978 differ from line to line, so no line is skipped as a repeat
        // and there are 102 positions to check.
        list += "978" + std::to_string(100000000 + i) + "\r\n";
    }
    WriteList(list);
    Run();
    ASSERT_EQ(ui.progress.size(), 102u);
    EXPECT_EQ(ui.progress[0], 1);
    EXPECT_EQ(ui.progress[99], 100);
    // After 100 the bar goes back to 0 and not to 1, so the cycle has 101 steps and the 102nd ISBN
    // shows 1.
    EXPECT_EQ(ui.progress[100], 0);
    EXPECT_EQ(ui.progress[101], 1);
}

TEST_F(DownloadRunTest, VersionGate) {
    struct Case {
        const char* answer;
        RunEnd end;
    };
    // The version is compared as one decimal number, not part by part. Against the program's 1.3,
    // the answer 1.30 is equal and 1.299 is lower, so both pass, while 1.31 and 2 are higher. Text
    // that is no number, or nothing after the marker, does not stop the run. An answer without the
    // exact marker counts as an unreachable service.
    const Case cases[] = {
        {"[OK]1.3", RunEnd::Completed},          {"[OK]1.30", RunEnd::Completed},
        {"[OK]1.299", RunEnd::Completed},        {"[OK] 1.3 ", RunEnd::Completed},
        {"[OK]abc", RunEnd::Completed},          {"[OK]", RunEnd::Completed},
        {"[OK]1.31", RunEnd::VersionTooLow},     {"[OK]2", RunEnd::VersionTooLow},
        {"[OK", RunEnd::ServiceUnreachable},     {"", RunEnd::ServiceUnreachable},
        {"[ok]1.3", RunEnd::ServiceUnreachable},
    };
    for (const Case& c : cases) {
        // Removed so that the file's presence after the run shows whether this case got past the
        // version check.
        fs::remove(m_files.records);
        WriteList("");
        answers[kVerUrl] = c.answer;
        ui.events.clear();
        EXPECT_EQ(Run().end, c.end) << c.answer;
        if (c.end == RunEnd::VersionTooLow) {
            EXPECT_THAT(ui.events, ElementsAre("error:版本太低！请下载新版本！", "website"));
        } else if (c.end == RunEnd::ServiceUnreachable) {
            EXPECT_THAT(ui.events, ElementsAre("error:访问服务器失败，请检查网络！"));
        }
        EXPECT_EQ(fs::exists(m_files.records), c.end == RunEnd::Completed) << c.answer;
    }
}

TEST_F(DownloadRunTest, MissingListCreatesNoFile) {
    const RunResult result = Run();
    EXPECT_EQ(result.end, RunEnd::ListMissing);
    EXPECT_THAT(ui.events, ElementsAre("error:输入ISBN文件不存在！请选择文件！"));
    EXPECT_FALSE(fs::exists(m_files.records));
    EXPECT_FALSE(fs::exists(m_files.notFound));
    // The version is checked before the list is looked for, and a run that finds no list sends no
    // usage report.
    EXPECT_THAT(requests, ElementsAre(kVerUrl));
}

TEST_F(DownloadRunTest, RecordStreamsWithEmptyPiecesOrNoClosingCr) {
    WriteList("9787503717444\r\n9787111111112\r\n9787300000007\r\n");
    // The stream is split at each CR and empty pieces are passed over. B has no CR after it but is
    // a whole record and counts; an answer of nothing but CRs holds no record, so its line is not
    // found.
    answers[IsbnUrl("9787503717444")] = "[OK]" + Record("A") + "\r\r" + Record("B");
    answers[IsbnUrl("9787111111112")] = "[OK]\r\r";
    answers[IsbnUrl("9787300000007")] = "[OK]" + Record("C") + "\r";
    const RunResult result = Run();
    EXPECT_EQ(Read(m_files.records),
              Record("A") + "\r\n" + Record("B") + "\r\n" + Record("C") + "\r\n");
    EXPECT_EQ(Read(m_files.notFound), "9787111111112\r\n");
    EXPECT_EQ(result.counts.records, 3);
}

TEST_F(DownloadRunTest, ByteOrderMarkIsNotPartOfTheFirstLine) {
    WriteList(
        "\xEF\xBB\xBF"
        "9787503717444\r\n");
    Run();
    EXPECT_THAT(IsbnRequests(), ElementsAre(IsbnUrl("9787503717444")));
}

TEST_F(DownloadRunTest, AFullDiskEndsTheRunWithoutCountingWhatWasNotSaved) {
    // On /dev/full every write fails at once: the record, or the not-found
    // line, that could not be saved is neither counted nor logged as saved.
    struct Case {
        const char* name;
        // A pointer to member names the path to be replaced, so one test body serves both files.
        std::string RunFiles::*file;
        std::vector<std::string> log;
        std::string finish;
    };
    const Case cases[] = {
        {"records file", &RunFiles::records, {}, FinishUrl(3, 0, 0)},
        {"not-found file", &RunFiles::notFound, {"9787503717444：A"}, FinishUrl(3, 1, 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Restores the path that the case before had pointed at /dev/full.
        SetUp();
        requests.clear();
        ui = RecordingFrontEnd();
        // One ISBN with a record, one line for the not-found file and one more ISBN. With the
        // records file full the run ends at the first line; with the not-found file full it saves
        // A and ends at the second.
        WriteList("9787503717444\r\nbad\r\n9787111111112\r\n");
        answers[IsbnUrl("9787503717444")] = "[OK]" + Record("A") + "\r";
        m_files.*c.file = "/dev/full";
        const RunResult result = Run();
        EXPECT_EQ(result.end, RunEnd::FileError);
        EXPECT_EQ(result.fileError, "/dev/full: No space left on device");
        EXPECT_EQ(ui.log, c.log) << "nothing logged as saved";
        EXPECT_EQ(requests.back(), c.finish);
        EXPECT_EQ(ui.counters.back(), c.file == &RunFiles::records ? "0/0/0/3" : "1/1/0/3");
        EXPECT_EQ(ui.events.back(), "error:文件读写失败：/dev/full: No space left on device");
        // The running state is left before the error is shown, with one event between the two.
        EXPECT_EQ(ui.events[ui.events.size() - 3], "leave");
    }
}

// A small tmpfs, mounted for one test and taken away after it.
class SmallDisk {
public:
    SmallDisk(const fs::path& at, int kilobytes) : m_at(at) {
        fs::create_directories(at);
        const std::string command = "mount -t tmpfs -o size=" + std::to_string(kilobytes) +
                                    "k tmpfs " + at.string() + " 2>/dev/null";
        // Root is tested first, so for another user no command is run and mounted() stays false.
        // The tests then skip themselves.
        m_mounted = ::geteuid() == 0 && std::system(command.c_str()) == 0;
    }
    // An object local to a test body is destroyed before TearDown(), so the folder is no mount
    // point any more when the fixture removes it.
    ~SmallDisk() {
        if (m_mounted) {
            [[maybe_unused]] const int rc = std::system(("umount " + m_at.string()).c_str());
        }
    }
    bool mounted() const { return m_mounted; }

private:
    fs::path m_at;
    bool m_mounted = false;
};

TEST_F(DownloadRunTest, AFullDiskLeavesOnlyWholeLinesThatWereCounted) {
    // Records and not-found lines far larger than the disk: the file is cut
    // back to its last whole line, and counters, log and report agree with it.
    for (const bool recordsOnDisk : {true, false}) {
        SCOPED_TRACE(recordsOnDisk ? "records file" : "not-found file");
        SetUp();
        const SmallDisk disk(m_dir / "disk", 8);
        if (!disk.mounted()) {
            GTEST_SKIP() << "no tmpfs: needs root and mount";
        }
        requests.clear();
        ui = RecordingFrontEnd();
        // Each ISBN gets a record for the records file; each line of the
        // other list is no ISBN at all and goes to the not-found file.
        std::string list;
        std::vector<std::string> lines;
        for (int i = 0; i < 100; ++i) {
            // The last digit is a fixed 0, not a computed check digit. The line still passes as an
            // ISBN because checkDigitOption is off.
            const std::string isbn = "978" + std::to_string(750000000 + i) + "0";
            // With its CR LF a line such as number 10 takes 8 + 150 + 2 = 160 bytes. A hundred of
            // them need about 16,000 bytes, twice what the disk holds, and records with the same
            // titles need more.
            const std::string text = "Title " + std::to_string(i) + std::string(150, '.');
            if (recordsOnDisk) {
                lines.push_back(Record(text));
                answers[IsbnUrl(isbn)] = "[OK]" + lines.back() + "\r";
                list += isbn + "\r\n";
            } else {
                lines.push_back(text);
                list += text + "\r\n";
            }
        }
        WriteList(list);
        (recordsOnDisk ? m_files.records : m_files.notFound) =
            (m_dir / "disk" / "out.txt").string();
        const RunResult result = Run();

        EXPECT_EQ(result.end, RunEnd::FileError);
        EXPECT_NE(result.fileError.find("No space left"), std::string::npos) << result.fileError;
        const std::string written = Read((m_dir / "disk" / "out.txt").string());
        ASSERT_GT(written.size(), 2000u);
        ASSERT_TRUE(written.ends_with("\r\n"));
        std::string expected;
        int saved = 0;
        // Adds whole lines until the expected text is as long as the file. Had the file ended
        // inside a line, the text would overshoot and the comparison would fail. `saved` ends as
        // the number of lines written.
        for (; expected.size() < written.size(); ++saved) {
            expected += lines[static_cast<std::size_t>(saved)] + "\r\n";
        }
        EXPECT_EQ(written, expected);
        EXPECT_EQ(recordsOnDisk ? result.counts.records : result.counts.notFound, saved);
        EXPECT_EQ(result.counts.processed, saved);
        EXPECT_EQ(ui.log.size(), static_cast<std::size_t>(saved));
        // The total stays 100 although the run broke off. In the not-found case no ISBN was found,
        // so the other two numbers are 0.
        EXPECT_EQ(requests.back(),
                  recordsOnDisk ? FinishUrl(100, saved, saved) : FinishUrl(100, 0, 0));
    }
}

// `record` with the one-letter title of Record() replaced by `byte`, its
// lengths still right.
std::string WithTitleByte(std::string record, char byte) {
    // The literal is split because both letters are hex digits and would be drawn into the escape.
    const std::size_t title = record.find(
        "\x1F"
        "aA");
    EXPECT_NE(title, std::string::npos);
    // Two past the match, after the delimiter and the subfield code.
    record[title + 2] = byte;
    return record;
}

TEST_F(DownloadRunTest, WhatIsNoWellFormedRecordIsNeitherWrittenNorCounted) {
    const std::string good = Record("A");
    const std::string junkLine = "9787503717444：------------------------------>>>数据格式错误！";
    struct Case {
        const char* name;
        std::string answer;
        std::string records;
        std::string notFound;
        std::vector<std::string> log;
    };
    // A broken last piece without its CR means that the answer was cut on its way, and then even
    // the good record before it is refused. Junk closed by a CR costs only itself. The leader is
    // spoilt at two places: byte 4 is the last digit of the record length, and bytes 20 and 21
    // give the widths of the length and start columns in the directory, 4 and 5 as a rule.
    const Case cases[] = {
        {"garbage after the success marker",
         "[OK]<html><body>Internal error</body></html>",
         "",
         "9787503717444\r\n",
         {junkLine}},
        {"a record cut short",
         "[OK]" + good.substr(0, good.size() / 2),
         "",
         "9787503717444\r\n",
         {junkLine}},
        {"a record whose leader lies about its length",
         "[OK]" + good.substr(0, 4) + "9" + good.substr(5) + "\r",
         "",
         "9787503717444\r\n",
         {junkLine}},
        {"a good record, then one cut short: the answer was cut on its way",
         "[OK]" + good + "\r" + good.substr(0, good.size() / 2),
         "",
         "9787503717444\r\n",
         {junkLine}},
        {"a whole record that only lacks its CR",
         "[OK]" + good,
         good + "\r\n",
         "",
         {"9787503717444：A"}},
        {"a good record, then junk",
         "[OK]" + good + "\r" + "\x01\x02garbage\r",
         good + "\r\n",
         "",
         {"9787503717444：A", junkLine}},
        {"a line feed inside a field",
         "[OK]" + WithTitleByte(good, '\n') + "\r",
         "",
         "9787503717444\r\n",
         {junkLine}},
        {"a NUL inside a field",
         "[OK]" + WithTitleByte(good, '\0') + "\r",
         "",
         "9787503717444\r\n",
         {junkLine}},
        {"a leader whose directory entries are not ISO 2709's usual ones",
         "[OK]" + good.substr(0, 20) + "99" + good.substr(22) + "\r",
         "",
         "9787503717444\r\n",
         {junkLine}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        requests.clear();
        ui = RecordingFrontEnd();
        // Set anew for each case, as every run of this test lowers the allowance by one.
        login = {"reader", "p", 5, true};
        WriteList("9787503717444\r\n");
        answers[IsbnUrl("9787503717444", 0, "reader", "p")] = c.answer;
        const RunResult result = Run();
        EXPECT_EQ(Read(m_files.records), c.records);
        EXPECT_EQ(Read(m_files.notFound), c.notFound);
        EXPECT_EQ(ui.log, c.log);
        // No case saves more than one record, so the number of ISBNs found equals the number of
        // records.
        const int records = c.records.empty() ? 0 : 1;
        EXPECT_EQ(result.counts.records, records);
        EXPECT_EQ(requests.back(), FinishUrl(1, records, records, "reader"));
        // The service charged for the answer, so the allowance follows it.
        EXPECT_EQ(login.remaining, 4);
    }
}

TEST_F(DownloadRunTest, AStopAskedForDuringARequestEndsTheRunAfterThatIsbn) {
    // As a signal does it: pending while C is asked for, collected by the run
    // itself, not only by the message pump before the next request.
    WriteList(
        "9787503717444\r\n9787111111112\r\n9787300000007\r\nbad\r\n9787020002207\r\n"
        "9787530000002\r\n");
    answers[IsbnUrl("9787503717444")] = "[OK]" + Record("A") + "\r";
    answers[IsbnUrl("9787300000007")] = "[OK]" + Record("C") + "\r";
    // Set up here instead of by Run(), because the fetcher itself has to raise the pending stop.
    RunServices services;
    const auto fetch = [this](std::string_view url, bool) {
        requests.emplace_back(url);
        if (url == IsbnUrl("9787300000007")) {
            // Raised while the third request is under way. The run has to collect it before it
            // goes on to the next line.
            ui.stopPending = true;
        }
        const auto it = answers.find(std::string(url));
        return it == answers.end() ? std::string() : it->second;
    };
    services.serviceBaseAddress = std::string(kBase);
    services.ownVersion = "1.3";
    services.fetcher = fetch;
    ui.flags = &flags;
    const RunResult result = DownloadRun(ui, services, login, flags).Execute(m_files);

    EXPECT_THAT(IsbnRequests(), ElementsAre(IsbnUrl("9787503717444"), IsbnUrl("9787111111112"),
                                            IsbnUrl("9787300000007")));
    EXPECT_EQ(RunPresenter::CountersText(result.counts), "2/2/1/6");
    EXPECT_EQ(ui.counters.back(), "2/2/1/6");
    EXPECT_EQ(Read(m_files.records), Record("A") + "\r\n" + Record("C") + "\r\n");
    // The line "bad" needs no request. It would be listed here if the stop were noticed only by
    // the pump before the next request.
    EXPECT_EQ(Read(m_files.notFound), "9787111111112\r\n");
    EXPECT_EQ(requests.back(), FinishUrl(6, 2, 2));
}

// UTF-8 text as UTF-16 bytes with their byte-order mark.
std::string Utf16(std::string_view utf8, bool bigEndian) {
    std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    const auto put = [&](char32_t unit) {
        const char high = static_cast<char>(unit >> 8);
        const char low = static_cast<char>(unit & 0xFF);
        out += bigEndian ? std::string{high, low} : std::string{low, high};
    };
    for (size_t i = 0; i < utf8.size();) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        // The lead byte tells the length of the sequence. Continuation bytes are not checked, so
        // the input has to be well-formed UTF-8.
        const size_t length = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        // Masks off the length bits of the lead byte: for three bytes 0xFF >> 4 is 0x0F, and E4
        // leaves 4.
        char32_t cp = length == 1 ? b : b & (0xFF >> (length + 1));
        for (size_t k = 1; k < length; ++k) {
            cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
        }
        i += length;
        if (cp >= 0x10000) {
            // Characters past U+FFFF take two units. U+20000 less 0x10000 is 0x10000, whose upper
            // ten bits give D840 and whose lower ten give DC00.
            put(0xD800 + ((cp - 0x10000) >> 10));
            put(0xDC00 + ((cp - 0x10000) & 0x3FF));
        } else {
            put(cp);
        }
    }
    return out;
}

TEST_F(DownloadRunTest, ADamagedLineOfAUtf16ListIsStillALine) {
    // The middle line holds half of a surrogate pair: it is a line that is no
    // ISBN, not a blank one to pass over.
    const std::string head = Utf16("9787503717444\r\n978", false);
    // Cuts off the byte-order mark that Utf16() puts in front, since this piece is joined on in
    // the middle of the text.
    const std::string tail = Utf16("\r\n9787111111112\r\n", false).substr(2);
    // D800 in little-endian order, a first half without its second. The length is given because
    // the first byte is a NUL, which would end the literal.
    WriteList(head + std::string("\x00\xD8", 2) + tail);
    answers[IsbnUrl("9787503717444")] = "[OK]" + Record("A") + "\r";
    answers[IsbnUrl("9787111111112")] = "[OK]" + Record("B") + "\r";
    Run();
    EXPECT_EQ(ui.counters.back(), "2/2/1/3");
    EXPECT_EQ(requests.back(), FinishUrl(3, 2, 2));
    const std::string notFound = Read(m_files.notFound);
    EXPECT_EQ(std::count(notFound.begin(), notFound.end(), '\n'), 1) << notFound;
}

TEST_F(DownloadRunTest, ListsInEveryCommonEncodingGiveTheSameRun) {
    // One list in many encodings: an ISBN with a title after it, one the
    // service has nothing for, a malformed line with a character GBK lacks
    // (𡈼), a blank line and a repeat.
    const std::string crLf =
        "9787503717444 红楼梦\r\n  978-7-111-11111-6\t\r\n书号错误 王𡈼\r\n\r\n7503717440\r\n";
    // Lone LF and CR LF take turns here, and the last line has no line end at all.
    const std::string mixed =
        "9787503717444 红楼梦\n  978-7-111-11111-6\t\r\n书号错误 王𡈼\r\n\n7503717440";
    std::string gbk;
    for (const std::string_view line :
         {"9787503717444 红楼梦", "  978-7-111-11111-6\t", "书号错误 王𡈼", "", "7503717440"}) {
        gbk += text::Utf8ToGb18030(line) + "\r\n";
    }
    // Blanks and tabs around a line are not carried over.
    const std::string notFoundUtf8 = "978-7-111-11111-6\r\n书号错误 王𡈼\r\n";
    const std::string notFoundGbk = text::Utf8ToGb18030(notFoundUtf8);
    struct Case {
        const char* name;
        std::string list;
        std::string notFound;
    };
    // The not-found file follows the list: GB18030 bytes for a GBK list, and UTF-8 with a
    // byte-order mark for the UTF-8 and UTF-16 lists, whether or not the list had a mark.
    const Case cases[] = {
        {"GBK", gbk, notFoundGbk},
        {"UTF-8", crLf, "\xEF\xBB\xBF" + notFoundUtf8},
        {"UTF-8 with mark", "\xEF\xBB\xBF" + crLf, "\xEF\xBB\xBF" + notFoundUtf8},
        {"UTF-8, mixed line ends", mixed, "\xEF\xBB\xBF" + notFoundUtf8},
        {"UTF-16 LE", Utf16(crLf, false), "\xEF\xBB\xBF" + notFoundUtf8},
        {"UTF-16 BE", Utf16(crLf, true), "\xEF\xBB\xBF" + notFoundUtf8},
        {"UTF-16 LE, mixed line ends", Utf16(mixed, false), "\xEF\xBB\xBF" + notFoundUtf8},
    };
    answers[IsbnUrl("9787503717444")] = "[OK]" + Record(Gbk("红楼梦")) + "\r";
    answers[IsbnUrl("9787111111116")] = "[OK]NoNLC";
    for (const Case& c : cases) {
        requests.clear();
        WriteList(c.list);
        const RunResult result = Run();
        EXPECT_EQ(result.end, RunEnd::Completed) << c.name;
        EXPECT_THAT(IsbnRequests(), ElementsAre(IsbnUrl("9787503717444"), IsbnUrl("9787111111116")))
            << c.name;
        // Five lines less the blank one and the repeat leave three. The ISBN-10 in the last line
        // has the same key as the first, and the title after an ISBN plays no part in it.
        EXPECT_EQ(requests.back(), FinishUrl(3, 1, 1)) << c.name;
        EXPECT_THAT(ui.log,
                    ElementsAre("9787503717444 红楼梦：红楼梦",
                                "978-7-111-11111-6：------------------------------>>>无此数据！",
                                "书号错误 王𡈼：------------------------------>>>ISBN错误！"))
            << c.name;
        EXPECT_EQ(Read(m_files.notFound), c.notFound) << c.name;
        EXPECT_EQ(Read(m_files.records), Record(Gbk("红楼梦")) + "\r\n") << c.name;
    }
}

TEST_F(DownloadRunTest, ListThatCouldBeEitherIsGbkUnlessTold) {
    // "国书" in UTF-8 is also well-formed GBK ("鍥戒功").
    WriteList("9787503717444 国书\r\n");
    answers[IsbnUrl("9787503717444")] = "[OK]NoNLC";
    // Auto takes bytes that are well-formed both ways for GBK. The log then shows other
    // characters, but the not-found file is still right, because writing them back as GBK restores
    // the list's bytes.
    listEncoding = ListEncoding::Auto;
    Run();
    EXPECT_THAT(ui.log,
                ElementsAre("9787503717444 鍥戒功：------------------------------>>>无此数据！"));
    EXPECT_EQ(Read(m_files.notFound), "9787503717444 国书\r\n");  // the same bytes

    listEncoding = ListEncoding::Utf8;
    Run();
    EXPECT_THAT(ui.log,
                ElementsAre("9787503717444 国书：------------------------------>>>无此数据！"));
    EXPECT_EQ(Read(m_files.notFound),
              "\xEF\xBB\xBF"
              "9787503717444 国书\r\n");
}

TEST_F(DownloadRunTest, ALineTooLongForAnIsbnIsLoggedAndKeptCutShort) {
    // Between two ISBNs, a line at the length limit or past it, in the list's
    // bytes: 4096 of them are still read as a line, 4097 are no ISBN whatever
    // their start.
    const auto isbnLine = [](std::size_t bytes) {
        // Thirteen digits and a blank make 14 bytes and the filler does the rest, so `bytes` has
        // to be at least 14.
        return "9787503717444 " + std::string(bytes - 14, 'x');
    };
    const auto times = [](std::string_view text, std::size_t count) {
        std::string out;
        for (std::size_t i = 0; i < count; ++i) {
            out += text;
        }
        return out;
    };
    // The log shows at most 64 bytes, counted in GBK, of a line that is too long. That is why one
    // case shows "x" and 31 two-byte characters (63 bytes; one more would make 65) and the UTF-8
    // case shows 32 of them.
    const std::string shownIsbnLine = "9787503717444 " + std::string(64 - 14, 'x');
    const std::string tooLong = "：------------------------------>>>ISBN错误！";
    const std::string bom = "\xEF\xBB\xBF";
    const std::string head = "9787111111116\r\n";
    const std::string tail = "\r\n9787300000007\r\n";
    struct Case {
        const char* name;
        std::string list;
        bool asked;          // 9787503717444 asked for
        std::string logged;  // the middle log line
        std::string notFound;
    };
    // The limit is 4096 bytes in the list's own encoding, and the kept part ends at the last whole
    // character below it. In GBK, "x" and 2047 characters are 4095 bytes; in UTF-8, 1365
    // characters of three bytes are 4095. A UTF-16 unit takes two bytes, so 2048 units just fit
    // and 2049 are reported as 4098 bytes.
    const Case cases[] = {
        {"GBK, at the limit", head + isbnLine(4096) + tail, true,
         isbnLine(4096) + "：------------------------------>>>无此数据！", isbnLine(4096) + "\r\n"},
        {"GBK, one byte over", head + isbnLine(4097) + tail, false,
         shownIsbnLine + "…（共4097字节）" + tooLong, isbnLine(4096) + "\r\n"},
        {"GBK, characters are not cut in two", head + "x" + Gbk(times("书", 2049)) + tail, false,
         "x" + times("书", 31) + "…（共4099字节）" + tooLong,
         "x" + Gbk(times("书", 2047)) + "\r\n"},
        {"UTF-8, characters are not cut in two", bom + head + times("书", 1366) + tail, false,
         times("书", 32) + "…（共4098字节）" + tooLong, bom + times("书", 1365) + "\r\n"},
        {"UTF-16, at the limit", Utf16(head + isbnLine(2048) + tail, false), true,
         isbnLine(2048) + "：------------------------------>>>无此数据！",
         bom + isbnLine(2048) + "\r\n"},
        {"UTF-16, one unit over", Utf16(head + isbnLine(2049) + tail, true), false,
         shownIsbnLine + "…（共4098字节）" + tooLong, bom + isbnLine(2048) + "\r\n"},
    };
    answers[IsbnUrl("9787111111116")] = "[OK]" + Record("A") + "\r";
    answers[IsbnUrl("9787503717444")] = "[OK]NoNLC";
    answers[IsbnUrl("9787300000007")] = "[OK]" + Record("C") + "\r";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        requests.clear();
        WriteList(c.list);
        const RunResult result = Run();
        EXPECT_EQ(result.end, RunEnd::Completed);
        if (c.asked) {
            EXPECT_THAT(IsbnRequests(),
                        ElementsAre(IsbnUrl("9787111111116"), IsbnUrl("9787503717444"),
                                    IsbnUrl("9787300000007")));
        } else {
            EXPECT_THAT(IsbnRequests(),
                        ElementsAre(IsbnUrl("9787111111116"), IsbnUrl("9787300000007")));
        }
        EXPECT_THAT(ui.log, ElementsAre("9787111111116：A", c.logged, "9787300000007：C"));
        EXPECT_EQ(Read(m_files.notFound), c.notFound);
        EXPECT_EQ(Read(m_files.records), Record("A") + "\r\n" + Record("C") + "\r\n");
        // The middle line ends as not found either way: asked for without success when it fits,
        // refused unasked when it is too long.
        EXPECT_EQ(ui.counters.back(), "2/2/1/3");
        EXPECT_EQ(requests.back(), FinishUrl(3, 2, 2));
    }
}

TEST_F(DownloadRunTest, ExtraRecordFilesHoldTheSameRecordsAndLeaveTheDefaultAlone) {
    const std::string rare = Record(text::Utf8ToGb18030("王𡈼䶮𠀀"));
    const std::string plain = Record(Gbk("红楼梦"));
    WriteList("9787503717444\r\n9787111111116\r\n");
    // A piece that is no record goes into none of the files.
    answers[IsbnUrl("9787503717444")] = "[OK]" + rare + "\rnot a record\r";
    answers[IsbnUrl("9787111111116")] = "[OK]" + plain + "\r";

    Run();
    const std::string defaultAlone = Read(m_files.records);
    EXPECT_EQ(defaultAlone, rare + "\r\n" + plain + "\r\n");
    // No extra file appears unless its form is asked for.
    EXPECT_FALSE(fs::exists(m_dir / "list_ok.mrc"));

    alsoWrite = {ExportForm::MarcXml, ExportForm::Iso2709, ExportForm::Utf8Iso2709};
    const RunResult result = Run();
    EXPECT_EQ(result.end, RunEnd::Completed);
    EXPECT_EQ(result.counts.records, 2);
    EXPECT_EQ(Read(m_files.records), defaultAlone);
    // The .mrc file has the same record bytes but nothing between them, whereas the default file
    // puts CR LF after each.
    EXPECT_EQ(Read((m_dir / "list_ok.mrc").string()), rare + plain);

    const marc::testutil::ReaderRun gbk =
        marc::testutil::YazDumpIso2709(m_dir / "list_ok.mrc", "GB18030");
    const marc::testutil::ReaderRun utf8 =
        marc::testutil::YazDumpIso2709(m_dir / "list_ok.utf8.mrc", "");
    const marc::testutil::ReaderRun xml = marc::testutil::YazDumpMarcXml(m_dir / "list_ok.xml");
    const marc::testutil::ReaderRun schema = marc::testutil::ValidateMarcXml(m_dir / "list_ok.xml");
    // Each of the three files, read back on its own terms, has to show two records and both
    // titles, the characters beyond GBK included.
    for (const marc::testutil::ReaderRun* read : {&gbk, &utf8, &xml}) {
        EXPECT_TRUE(read->clean()) << read->exitCode << read->err;
        EXPECT_EQ(marc::testutil::CountLeaders(read->out), 2) << read->out;
        EXPECT_NE(read->out.find("$a 王𡈼䶮𠀀"), std::string::npos) << read->out;
        EXPECT_NE(read->out.find("$a 红楼梦"), std::string::npos) << read->out;
    }
    EXPECT_TRUE(schema.clean()) << schema.err;
}

TEST_F(DownloadRunTest, ExtraRecordFilesOfARunWithoutRecordsAreStillReadable) {
    WriteList("not an isbn\r\n");
    alsoWrite = {ExportForm::Iso2709, ExportForm::MarcXml};
    Run();
    // ISO 2709 has no frame around its records, so a file of none is empty. MARCXML needs its
    // collection element even then, which the schema check below confirms.
    EXPECT_EQ(Read((m_dir / "list_ok.mrc").string()), "");
    const marc::testutil::ReaderRun schema = marc::testutil::ValidateMarcXml(m_dir / "list_ok.xml");
    EXPECT_TRUE(schema.clean()) << schema.err;
    EXPECT_FALSE(fs::exists(m_dir / "list_ok.utf8.mrc"));
}

// The numbers of the titles "Title <n>..." in `text`, in order.
std::vector<int> TitleNumbers(const std::string& text) {
    // Matches the number only when a dot follows, which the padding of the titles provides.
    // Static, so the expression is compiled once.
    static const std::regex title("Title ([0-9]+)\\.");
    std::vector<int> numbers;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), title);
         it != std::sregex_iterator(); ++it) {
        numbers.push_back(std::stoi((*it)[1]));
    }
    return numbers;
}

TEST_F(DownloadRunTest, AFailedWriteLeavesEveryRecordFormWithTheSameRecords) {
    // One file of the run lies alone on a disk too small for all of its
    // records. Whichever it is, the record it cannot take is in no file, and
    // the MARCXML collection is still closed.
    constexpr int kDiskBytes = 8192;
    struct Case {
        const char* name;
        const char* file;  // the one on the small disk
        // Where the disk ends, in bytes before the end of the fourth record's
        // MARCXML element when the MARCXML file is the one on it: a record
        // cut short, or only its closing tag.
        int xmlDiskEndBefore;
    };
    const Case cases[] = {
        {"the records file", "list_ok.txt", 40},
        {"ISO 2709", "list_ok.mrc", 40},
        {"UTF-8 ISO 2709", "list_ok.utf8.mrc", 40},
        {"MARCXML, inside a record", "list_ok.xml", 40},
        {"MARCXML, inside the closing tag after a whole record", "list_ok.xml", -5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes what the case before left, its symbolic link above all: creating a link where
        // one exists would fail.
        TearDown();
        SetUp();
        const SmallDisk disk(m_dir / "disk", kDiskBytes / 1024);
        if (!disk.mounted()) {
            GTEST_SKIP() << "no tmpfs: needs root and mount";
        }
        // The run opens the file under its usual name and the link leads it onto the small disk,
        // while the other files stay in the roomy folder. The link's target does not exist yet and
        // comes into being when the file is opened for writing.
        fs::create_symlink(m_dir / "disk" / "full", m_dir / c.file);
        requests.clear();
        ui = RecordingFrontEnd();

        // Titles padded with dots; the fourth one's dots place the end of its
        // MARCXML element where the case wants it.
        std::vector<std::string> titles;
        for (int i = 0; i < 60; ++i) {
            titles.push_back("Title " + std::to_string(i) + std::string(150, '.'));
        }
        marc::RecordExport exporter;
        const auto xmlSize = [&](const std::string& title) {
            return static_cast<int>(exporter.MarcXml(Record(title)).value().size());
        };
        // Where the fourth record's element will start: after the head of the collection and the
        // first three elements.
        int xmlBefore = static_cast<int>(marc::RecordExport::MarcXmlHead().size());
        for (int i = 0; i < 3; ++i) {
            xmlBefore += xmlSize(titles[static_cast<std::size_t>(i)]);
        }
        // One dot more makes the element one byte longer, so the end can be placed exactly. With
        // 40 it lies at byte 8232, 40 past the disk; with -5 it lies at 8187, which leaves five
        // bytes for the closing tag. The difference must not be negative, since it is cast to an
        // unsigned size.
        titles[3] += std::string(static_cast<std::size_t>(kDiskBytes + c.xmlDiskEndBefore -
                                                          xmlBefore - xmlSize(titles[3])),
                                 '.');
        ASSERT_EQ(xmlBefore + xmlSize(titles[3]), kDiskBytes + c.xmlDiskEndBefore);

        std::string list;
        for (std::size_t i = 0; i < titles.size(); ++i) {
            const std::string isbn = "978" + std::to_string(750000000 + i) + "0";
            answers[IsbnUrl(isbn)] = "[OK]" + Record(titles[i]) + "\r";
            list += isbn + "\r\n";
        }
        WriteList(list);
        alsoWrite = {ExportForm::Iso2709, ExportForm::Utf8Iso2709, ExportForm::MarcXml};
        const RunResult result = Run();

        EXPECT_EQ(result.end, RunEnd::FileError);
        EXPECT_NE(result.fileError.find("No space left"), std::string::npos) << result.fileError;
        // The records file is the measure: the other three forms have to show the same numbers in
        // the same order.
        const std::vector<int> saved = TitleNumbers(Read(m_files.records));
        ASSERT_FALSE(saved.empty());
        ASSERT_LT(saved.size(), titles.size()) << "the disk never filled";
        EXPECT_EQ(saved.size(), static_cast<std::size_t>(result.counts.records));
        if (std::string_view(c.file) == "list_ok.xml") {
            // The fourth record is taken back in both MARCXML cases, even where its element fits
            // and only the closing tag does not.
            EXPECT_EQ(saved.size(), 3u);
        }

        const marc::testutil::ReaderRun gbk =
            marc::testutil::YazDumpIso2709(m_dir / "list_ok.mrc", "GB18030");
        const marc::testutil::ReaderRun utf8 =
            marc::testutil::YazDumpIso2709(m_dir / "list_ok.utf8.mrc", "");
        const marc::testutil::ReaderRun xml = marc::testutil::YazDumpMarcXml(m_dir / "list_ok.xml");
        for (const marc::testutil::ReaderRun* read : {&gbk, &utf8, &xml}) {
            EXPECT_TRUE(read->clean()) << read->exitCode << read->err;
            EXPECT_EQ(TitleNumbers(read->out), saved);
        }
        // The collection is closed although the disk is full, so the run has to keep room for the
        // tail or make it by cutting back.
        EXPECT_TRUE(
            Read((m_dir / "list_ok.xml").string()).ends_with(marc::RecordExport::MarcXmlTail()));
        const marc::testutil::ReaderRun schema =
            marc::testutil::ValidateMarcXml(m_dir / "list_ok.xml");
        EXPECT_TRUE(schema.clean()) << schema.err;
    }
}

TEST_F(DownloadRunTest, UnwritableExtraFileEndsTheRunAndSaysWhich) {
    WriteList("9787503717444\r\n9787111111116\r\n");
    answers[IsbnUrl("9787503717444")] = "[OK]" + Record("A") + "\r";
    fs::create_directories(m_dir / "list_ok.xml");  // a folder where the file should go
    alsoWrite = {ExportForm::MarcXml};
    const RunResult result = Run();
    EXPECT_EQ(result.end, RunEnd::FileError);
    EXPECT_NE(result.fileError.find("list_ok.xml"), std::string::npos) << result.fileError;
    // The extra file fails to open before the first request, so no ISBN is spent on a run that
    // could not save its records.
    EXPECT_THAT(IsbnRequests(), IsEmpty());
}

// No connection is made to this address, as Run() builds a FakeTarget for each target. The name is
// what ties the settings to a script in `targets`.
SourceSettings Target(std::string name, int minIntervalMs = 0) {
    SourceSettings target;
    target.name = std::move(name);
    target.url = "z3950://127.0.0.1:2100/db";
    target.minIntervalMs = minIntervalMs;
    return target;
}

SourceAnswer TargetRecords(std::vector<std::string> records,
                           RecordForm form = RecordForm::Unimarc) {
    SourceAnswer answer;
    answer.outcome = SourceOutcome::Records;
    answer.records = std::move(records);
    answer.form = form;
    return answer;
}

// `reason` follows the target's name in the brackets of the log line. It may be empty, and then
// the name stands alone.
SourceAnswer TargetFailure(std::string reason) {
    SourceAnswer answer;
    answer.outcome = SourceOutcome::Failed;
    answer.failure = SourceFailure::TargetFailed;
    answer.reason = std::move(reason);
    return answer;
}

// A MARC21 record (UTF-8) with a control number and a title statement.
std::string Marc21Record(const std::string& title) {
    // The title ends in " /" before subfield c, as cataloguing punctuation has it. The log is
    // expected to show the title without the slash.
    return marc::testutil::MakeIso2709({{"001", "ocm1"},
                                        {"245",
                                         "10\x1F"
                                         "a" +
                                             title +
                                             " /\x1F"
                                             "cA."}});
}

std::string FailureLine(std::string_view line, std::string_view note) {
    // The time is that of the fixed clock in Run().
    return std::string(line) + "------------------------->>>访问服务器失败！[08:05:09]" +
           std::string(note);
}

TEST_F(DownloadRunTest, SourcesAreAskedInOrderAndTheFirstWithRecordsGivesAllOfThem) {
    WriteList("9787111111116\r\n978-7-5600-1234-5\r\n9787300000007\r\n");
    answers[IsbnUrl("9787111111116")] = "[OK]";
    answers[IsbnUrl("9787560012345")] = "[OK]";
    answers[IsbnUrl("9787300000007")] = "[OK]NoNLC";
    ServeOpac(
        {{1, "marc_view_book.html"}, {2, "marc_view_english.html"}, {3, "marc_view_book.html"}});
    std::map<std::string, std::vector<std::string>> asked;
    targets["nlc"] = [&](const IsbnQuery& query) {
        asked["nlc"].emplace_back(query.line);
        return query.line == "9787111111116" ? TargetRecords({Record("First"), Record("Second")})
                                             : SourceAnswer();
    };
    targets["loc"] = [&](const IsbnQuery& query) {
        asked["loc"].emplace_back(query.line);
        // A default answer means that the target was reached and holds nothing, so the next source
        // gets the ISBN.
        return SourceAnswer();
    };
    sources = {Target("nlc"), Target("loc"), OpacSourceSettings()};

    const RunResult result = Run();

    const std::string book = OpacRecord(test::kBookFieldLinesUtf8);
    const std::string english = OpacRecord(test::kEnglishFieldLinesUtf8);
    EXPECT_EQ(Read(m_files.records), Record("First") + "\r\n" + Record("Second") + "\r\n" + book +
                                         "\r\n" + english + "\r\n" + book + "\r\n");
    EXPECT_EQ(Read(m_files.notFound), "9787300000007\r\n");
    // NoNLC sends the ISBN nowhere else.
    EXPECT_THAT(asked["nlc"], ElementsAre("9787111111116", "978-7-5600-1234-5"));
    // The first ISBN stops at nlc, which has records for it. Only the second one gets as far as
    // loc, and from there to the OPAC.
    EXPECT_THAT(asked["loc"], ElementsAre("978-7-5600-1234-5"));
    EXPECT_EQ(result.counts.records, 5);
    EXPECT_EQ(ui.log.front(), "9787111111116：First");
    EXPECT_FALSE(fs::exists(m_dir / "list_ok.marc21.mrc")) << "no MARC21 record, no MARC21 file";
}

TEST_F(DownloadRunTest, ATargetThatFailsIsLoggedWithItsReasonAndTheRunGoesOn) {
    WriteList("9787111111116\r\n9787503717444\r\n9787020002207\r\n");
    for (const char* isbn : {"9787111111116", "9787503717444", "9787020002207"}) {
        answers[IsbnUrl(isbn)] = "[OK]";
    }
    targets["nlc"] = [](const IsbnQuery& query) {
        if (query.line == "9787111111116") {
            return TargetFailure("Connect failed");
        }
        // A failure without a reason, for which the log shows just the target's name in the
        // brackets.
        if (query.line == "9787020002207") {
            return TargetFailure("");
        }
        return TargetRecords({Record("One")});
    };
    sources = {Target("nlc"), OpacSourceSettings()};

    Run();

    EXPECT_THAT(ui.log, ElementsAre(FailureLine("9787111111116", "（nlc：Connect failed）"),
                                    "9787503717444：One", FailureLine("9787020002207", "（nlc）")));
    EXPECT_EQ(ui.pauses, 2);
    EXPECT_EQ(Read(m_files.notFound), "9787111111116\r\n9787020002207\r\n");
    EXPECT_EQ(Read(m_files.records), Record("One") + "\r\n");
    // A failed target ends the ISBN's search: the OPAC is not asked for it.
    EXPECT_THAT(IsbnRequests(), ElementsAre(IsbnUrl("9787111111116"), IsbnUrl("9787503717444"),
                                            IsbnUrl("9787020002207")));
}

TEST_F(DownloadRunTest, Marc21RecordsGoToAFileOfTheirOwn) {
    WriteList("9787111111116\r\n9787503717444\r\n");
    answers[IsbnUrl("9787111111116")] = "[OK]";
    answers[IsbnUrl("9787503717444")] = "[OK]";
    const std::string ulysses = Marc21Record("Ulysses");
    const std::string chinese = Marc21Record("中国发展报告");
    targets["loc"] = [&](const IsbnQuery& query) {
        if (query.line == "9787111111116") {
            SourceAnswer answer = TargetRecords({ulysses, chinese}, RecordForm::Marc21);
            answer.malformed = 1;  // a hit that was no MARC21 record
            return answer;
        }
        // The record terminator is missing, so the only record is refused. With none left the line
        // goes to the not-found file.
        return TargetRecords({ulysses.substr(0, ulysses.size() - 1)}, RecordForm::Marc21);
    };
    sources = {Target("loc")};
    sources[0].syntax = RecordSyntax::Marc21;
    alsoWrite = {ExportForm::Iso2709};
    const std::string marc21File = (m_dir / "list_ok.marc21.mrc").string();
    // Put there to show that the run replaces the file and does not add to it.
    std::ofstream(marc21File) << "an earlier run's records";

    const RunResult result = Run();

    EXPECT_EQ(Read(marc21File), ulysses + chinese);
    // MARC21 records enter neither the default file nor the extra ISO 2709 file, though both exist
    // and stay empty. They do count in result.counts.records.
    EXPECT_EQ(Read(m_files.records), "");
    EXPECT_EQ(Read((m_dir / "list_ok.mrc").string()), "");
    EXPECT_EQ(result.counts.records, 2);
    // The hit the target itself counted as malformed is logged ahead of the records that were
    // saved.
    EXPECT_THAT(ui.log,
                ElementsAre("9787111111116：------------------------------>>>数据格式错误！",
                            "9787111111116：Ulysses", "9787111111116：中国发展报告",
                            "9787503717444：------------------------------>>>数据格式错误！"));
    EXPECT_EQ(Read(m_files.notFound), "9787503717444\r\n");

    SCOPED_TRACE("a run that gets no MARC21 record leaves none of an earlier run");
    targets["loc"] = [](const IsbnQuery&) { return SourceAnswer(); };
    Run();
    EXPECT_EQ(Read(marc21File), "");
}

TEST_F(DownloadRunTest, ATargetThatFailsThreeTimesInARowRestsWhileTheOthersAreAsked) {
    WriteList(
        "9787111111116\r\n9787503717444\r\n9787020002207\r\n978-7-5600-1234-5\r\n"
        "9787300000007\r\n");
    for (const char* isbn :
         {"9787111111116", "9787503717444", "9787020002207", "9787560012345", "9787300000007"}) {
        answers[IsbnUrl(isbn)] = "[OK]";
    }
    ServeOpac(
        {{1, "marc_view_book.html"}, {2, "marc_view_english.html"}, {3, "marc_view_book.html"}});
    int asked = 0;
    targets["nlc"] = [&](const IsbnQuery&) {
        ++asked;
        return TargetFailure("Timeout");
    };
    sources = {Target("nlc"), OpacSourceSettings()};

    Run();

    const std::string book = OpacRecord(test::kBookFieldLinesUtf8);
    const std::string english = OpacRecord(test::kEnglishFieldLinesUtf8);
    const std::string bookTitle = text::GbkToUtf8(marc::GetMarcTitle(book));
    const std::string englishTitle = text::GbkToUtf8(marc::GetMarcTitle(english));
    // The last two ISBNs do not reach nlc. Steady time moves only by the paced waits of the OPAC,
    // far less than the five minutes of rest, so the target stays out to the end of the run.
    EXPECT_EQ(asked, 3);
    EXPECT_THAT(
        ui.log,
        ElementsAre(FailureLine("9787111111116", "（nlc：Timeout）"),
                    FailureLine("9787503717444", "（nlc：Timeout）"),
                    FailureLine("9787020002207", "（nlc：Timeout）"),
                    "nlc：连续3次访问失败，暂停使用5分钟", "978-7-5600-1234-5：" + bookTitle,
                    "978-7-5600-1234-5：" + englishTitle, "978-7-5600-1234-5：" + bookTitle,
                    "9787300000007：------------------------------>>>nlc暂停使用中，"
                    "未能查询！"));
    EXPECT_EQ(ui.pauses, 2) << "no pause once the target rests";
    // The fourth line is missing here because the OPAC served it while nlc rested. The fifth got
    // no record from the OPAC; its log line says that nlc could not be asked, not that there is no
    // such data, and the line is kept for another run.
    EXPECT_EQ(Read(m_files.notFound),
              "9787111111116\r\n9787503717444\r\n9787020002207\r\n9787300000007\r\n");
    EXPECT_EQ(Read(m_files.records), book + "\r\n" + english + "\r\n" + book + "\r\n");
}

TEST_F(DownloadRunTest, AnOpacThatCannotBeReachedRestsAfterThreeIsbns) {
    WriteList("9787111111116\r\n9787503717444\r\n9787020002207\r\n9787300000007\r\n");
    for (const char* isbn : {"9787111111116", "9787503717444", "9787020002207", "9787300000007"}) {
        answers[IsbnUrl(isbn)] = "[OK]";
    }

    Run();

    // An OPAC whose entry page fails is logged as a plain miss, without the reason a failing
    // target gets. Only the notice of the rest tells the two apart.
    const std::string miss = "：------------------------------>>>无此数据！";
    EXPECT_THAT(ui.log,
                ElementsAre("9787111111116" + miss, "9787503717444" + miss,
                            "opac：连续3次访问失败，暂停使用5分钟", "9787020002207" + miss,
                            "9787300000007：------------------------------>>>opac暂停使用中，"
                            "未能查询！"));
    // The fourth ISBN does not fetch the entry page, as the OPAC is resting by then.
    EXPECT_EQ(std::count(requests.begin(), requests.end(), "http://opac.test/F"), 3);
    // The third failure has its pause too, unlike that of a Z39.50 or SRU target, which goes to
    // rest without one.
    EXPECT_EQ(ui.pauses, 3);
    EXPECT_EQ(Read(m_files.notFound),
              "9787111111116\r\n9787503717444\r\n9787020002207\r\n9787300000007\r\n");
}

TEST_F(DownloadRunTest, EveryRequestOfASourceIsPacedButNotTheService) {
    SCOPED_TRACE("the OPAC: every page of the scrape");
    WriteList("978-7-5600-1234-5\r\n");
    answers[IsbnUrl("9787560012345")] = "[OK]";
    ServeOpac(
        {{1, "marc_view_book.html"}, {2, "marc_view_english.html"}, {3, "marc_view_book.html"}});
    Run();
    // Entry page, search and three hits; steady time stands still between them.
    EXPECT_THAT(paceSleeps,
                ElementsAre(std::chrono::milliseconds(500), std::chrono::milliseconds(500),
                            std::chrono::milliseconds(500), std::chrono::milliseconds(500)));

    SCOPED_TRACE("a target: every search");
    // The waits of the first run would otherwise stand in front of those compared below.
    paceSleeps.clear();
    WriteList("9787111111116\r\n9787503717444\r\n9787020002207\r\n");
    for (const char* isbn : {"9787111111116", "9787503717444", "9787020002207"}) {
        answers[IsbnUrl(isbn)] = "[OK]";
    }
    targets["nlc"] = [](const IsbnQuery&) { return SourceAnswer(); };
    sources = {Target("nlc", 200)};
    // Three searches have two gaps, so the first goes out at once. The service is asked before
    // each search, and those requests add no wait of their own.
    Run();
    EXPECT_THAT(paceSleeps,
                ElementsAre(std::chrono::milliseconds(200), std::chrono::milliseconds(200)));
}

}  // namespace
}  // namespace verode::run
