// Download runs started from the window's own start button against a fake
// catalogue service and a fake OPAC on loopback: the files written, the log,
// the counters, every request, and how the controls look during and after.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>

#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include "fake_services.h"
#include "file_bytes.h"
#include "marc/record_builder.h"
#include "opac_fixtures.h"
#include "text/codepage.h"
#include "window_fixture.h"

namespace verode::app::testing {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A fixed clock makes the records reproducible byte for byte and gives failed requests the
// "[10:20:30]" seen in the expected logs.
constexpr marc::LocalDateTime kNow{2026, 12, 15, 10, 20, 30};
const std::string kBase = "/VeRode.asp?";

// Boxes are compared as whole requests, so a changed icon or default answer fails a test just as a
// changed text does.
const MessageBoxRequest kCompleted{QStringLiteral("提示信息"), QStringLiteral("数据下载完成！"),
                                   BoxButtons::Ok, BoxIcon::None, BoxAnswer::Ok};
const MessageBoxRequest kStopQuestion{QStringLiteral("提示信息"),
                                      QStringLiteral("你确认要终止吗？"), BoxButtons::YesNo,
                                      BoxIcon::Warning, BoxAnswer::No};

MessageBoxRequest ErrorBox(const char* utf8) {
    return {QStringLiteral("提示信息"), QString::fromUtf8(utf8), BoxButtons::Ok, BoxIcon::Error,
            BoxAnswer::Ok};
}

// The ISBN is expected in its 13 digits without hyphens, however the list spells it:
// "978-7-5600-1234-5" is asked for as 9787560012345. A window whose database choice was not
// touched sends db=0, while index 1 goes out as 2 and index 3 as 4.
std::string IsbnTarget(std::string_view isbn, int db = 0, std::string_view code = "",
                       std::string_view pass = "") {
    return kBase + "fun=isbn&code=" + std::string(code) + "&pass=" + std::string(pass) +
           "&db=" + std::to_string(db) + "&isbn=" + std::string(isbn);
}

// The three numbers are the lines counted in the list, the ISBNs found and the records written.
// One ISBN can bring several records, so n3 may exceed n2. The default code is what the window
// reports when nobody is logged in.
std::string FinishTarget(int n1, int n2, int n3, std::string_view code = "wudcjt41_zwkz") {
    return kBase + "fun=finish&code=" + std::string(code) + "&n1=" + std::to_string(n1) +
           "&n2=" + std::to_string(n2) + "&n3=" + std::to_string(n3);
}

const std::string kVerTarget = kBase + "fun=ver";
const std::string kLoginTarget = kBase + "fun=login&code=reader&pass=s3cret";

// A record as the service would hold it, with `titleUtf8` in its 200 $a.
std::string ServiceRecord(std::string_view titleUtf8) {
    // The title goes in as GBK, as in the service's own records, while the window's log shows it
    // as UTF-8. The builder's clock is fixed so that equal titles give equal bytes.
    return marc::RecordBuilder("T", [] { return kNow; })
        .BookDataToBookMarc("2001 |a" + text::Utf8ToGbk(titleUtf8) + "|fX");
}

// What the window shows while it waits for one ISBN's answer.
struct Shown {
    std::string caption;    // btDown
    std::string counters;   // lbNum
    std::string allowance;  // lbMess2
    int progress = 0;       // pBar

    bool operator==(const Shown&) const = default;
};

// GoogleTest finds this by argument-dependent lookup and uses it to print a mismatch as readable
// fields.
void PrintTo(const Shown& s, std::ostream* os) {
    *os << "{" << s.caption << ", " << s.counters << ", " << s.allowance << ", " << s.progress
        << "}";
}

// Adds two loopback services, a folder of its own and a fixed clock to the window fixture.
// Click("btDown") comes back when the run is over, so whatever a test wants to see or do during a
// run goes into desktop.onPump, which the run calls as it works. Files, log, counters and requests
// are checked afterwards.
class WindowRunTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        // Process id and test name together keep tests that run side by side out of each other's
        // files.
        m_dir = fs::temp_directory_path() /
                ("verode-window-run-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Clears what an earlier process with the same id may have left behind.
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        // Set before Open(), because the window the base class has just built was given the system
        // clock.
        clock = [] { return kNow; };
        Open(50);
    }

    void TearDown() override {
        // The window goes first, then the folder with the files it worked on.
        WindowTest::TearDown();
        fs::remove_all(m_dir);
    }

    // Settings for a window on `service` and the fake OPAC, with a failure
    // pause of `pauseMs`.
    Settings On(const test::FakeCatalogue& service, int pauseMs = 50) {
        Settings s = TestSettings();
        s.serviceHost = service.Host();
        s.opacHost = opac.Host();
        s.failurePauseMs = pauseMs;
        return s;
    }

    // A fresh window on the fixture's fakes.
    void Open(int pauseMs) {
        OpenWindow(On(catalogue, pauseMs));
        // Drops boxes from building the window, so that a test's list of boxes starts with its own
        // actions.
        desktop.boxes.clear();
    }

    void ChooseList(std::string_view bytes) {
        // The stream is a temporary: it is flushed and closed at the end of this statement, before
        // the click lets the window see the file. The run writes books_ok.txt and books_not.txt
        // beside it.
        std::ofstream(m_dir / "books.txt", std::ios::binary) << bytes;
        desktop.chosenFile = QString::fromStdString((m_dir / "books.txt").string());
        Click("btISBN");
    }

    void LogIn() {
        Control<QLineEdit>("edCode")->setText(QStringLiteral("reader"));
        Control<QLineEdit>("edPass")->setText(QStringLiteral("s3cret"));
        Click("btLogin");
        // A failed ASSERT leaves this helper alone, not the test that called it. The login itself
        // also stays in the catalogue's list of requests.
        ASSERT_TRUE(window->Login().loggedIn);
        desktop.boxes.clear();
    }

    // Remembers what the window shows at every pump of the run except those
    // of a failure pause.
    void WatchEachIsbn() {
        // The pause timer runs from the first slice of a pause to its last,
        // while the waiting flag is already cleared in the slice the timer
        // fires in.
        auto* pauseTimer = window->findChild<QTimer*>(QStringLiteral("tmWait"));
        // Replaces a hook set earlier, and holds the timer of the current window, so it has to be
        // called again after OpenWindow().
        desktop.onPump = [this, pauseTimer](int) {
            if (!pauseTimer->isActive()) {
                shown.push_back(Now());
            }
        };
    }

    Shown Now() {
        return {Control<QPushButton>("btDown")->text().toStdString(),
                Control<QLabel>("lbNum")->text().toStdString(),
                Control<QLabel>("lbMess2")->text().toStdString(),
                Control<QProgressBar>("pBar")->value()};
    }

    // Raw bytes, so the CRLF line ends of the output files are part of every comparison.
    std::string Read(const char* name) const { return verode::test::FileBytes(m_dir / name); }

    bool Exists(const char* name) const { return fs::exists(m_dir / name); }

    std::vector<std::string> Log() {
        std::vector<std::string> lines;
        auto* log = Control<QListWidget>("lstMarc");
        for (int i = 0; i < log->count(); ++i) {
            lines.push_back(log->item(i)->text().toStdString());
        }
        return lines;
    }

    std::string Text(const char* name) { return Control<QLabel>(name)->text().toStdString(); }

    // As members of the derived class the fakes are destroyed before the base's window would be;
    // TearDown() has already dropped the window by then.
    test::FakeCatalogue catalogue;
    test::FakeOpac opac{test::OneBookOpacPages()};
    std::vector<Shown> shown;
    fs::path m_dir;
};

TEST_F(WindowRunTest, WorksThroughAListLoggedInWithServiceAndOpac) {
    const std::string first = ServiceRecord("第一册");
    const std::string second = ServiceRecord("第二册");
    const std::string third = ServiceRecord("第三册");
    const std::string last = ServiceRecord("第四册");
    // On the wire each record ends with a single CR after the "[OK]" marker. The ISBN
    // 9787560012345 gets no scripted answer here and ends up being served by the OPAC.
    catalogue.AnswerIsbn("9787503717444", "[OK]" + first + "\r" + second + "\r" + third + "\r");
    catalogue.AnswerIsbn("9787300000008", "[OK]NoNLC");
    catalogue.AnswerIsbn("9787111213826", "<html>busy</html>");
    catalogue.AnswerIsbn("9787040123456", "[OK]" + last + "\r");
    LogIn();
    // Seven lines that are not blank, mixing CRLF and LF, padding and hyphens. "7-5037-1744-0" is
    // the ten-digit form of the first ISBN and is dropped as a duplicate once it is reached, which
    // takes the total from 7 to 6.
    ChooseList(
        "9787503717444\r\n"
        "  978-7-5600-1234-5 \r\n"
        "9787300000008\n"
        "not an isbn\r\n"
        "\t \r\n"
        "7-5037-1744-0\r\n"
        "9787111213826\r\n"
        "9787040123456\r\n");
    auto* database = Control<QComboBox>("cbDatabase");
    database->setCurrentIndex(1);
    WatchEachIsbn();
    // A copy of the watching hook, since the assignment below replaces the original.
    const auto watch = desktop.onPump;
    desktop.onPump = [&](int pump) {
        // Runs first, so that shown has an entry when back() is read.
        watch(pump);
        // A new choice counts from the next request on.
        if (shown.back().caption == "下载：9787300000008") {
            // The pump comes before the ISBN's request goes out, so 9787300000008 is already asked
            // for with db=4.
            database->setCurrentIndex(3);
        }
    };

    Click("btDown");

    // The OPAC delivers field lines, not a finished record; the window builds the record with its
    // own agency name and clock, and the expectation does the same.
    const std::string fromOpac = marc::RecordBuilder(settings.agencyName, [] {
                                     return kNow;
                                 }).BookDataToBookMarc(text::Utf8ToGbk(test::kBookFieldLinesUtf8));
    // The CR after each record from the service becomes CRLF in the file, and the order follows
    // the list, whichever source answered.
    EXPECT_EQ(Read("books_ok.txt"), first + "\r\n" + second + "\r\n" + third + "\r\n" + fromOpac +
                                        "\r\n" + last + "\r\n");
    // A failed request keeps its line for another try.
    EXPECT_EQ(Read("books_not.txt"), "9787300000008\r\nnot an isbn\r\n9787111213826\r\n");
    EXPECT_THAT(Log(), ElementsAre("9787503717444：第一册", "9787503717444：第二册",
                                   "9787503717444：第三册", "978-7-5600-1234-5：图书馆编目实务",
                                   "9787300000008：------------------------------>>>无此数据！",
                                   "not an isbn：------------------------------>>>ISBN错误！",
                                   "------------------------->>>访问服务器失败！[10:20:30]",
                                   "9787040123456：第四册"));
    // Found ISBNs, records, lines without a result, and the total. Three ISBNs were found (the
    // first, the OPAC one, the last) with 3 + 1 + 1 = 5 records, and three lines failed. The rate
    // below is 3 of 6.
    EXPECT_EQ(Text("lbNum"), "3/5/3/6");
    EXPECT_EQ(Text("lbLv"), "成功率：50.0%");
    EXPECT_THAT(desktop.boxes, ElementsAre(kCompleted));

    // Neither the malformed line nor the duplicate leads to a request. Both the login and the
    // version check come before the first ISBN, and the closing report carries 6 lines, 3 found
    // and 5 records.
    EXPECT_THAT(catalogue.Targets(), ElementsAre(kLoginTarget, kVerTarget,
                                                 IsbnTarget("9787503717444", 2, "reader", "s3cret"),
                                                 IsbnTarget("9787560012345", 2, "reader", "s3cret"),
                                                 IsbnTarget("9787300000008", 4, "reader", "s3cret"),
                                                 IsbnTarget("9787111213826", 4, "reader", "s3cret"),
                                                 IsbnTarget("9787040123456", 4, "reader", "s3cret"),
                                                 FinishTarget(6, 3, 5, "reader")));
    EXPECT_EQ(opac.Targets().size(), 3u);
    EXPECT_THAT(opac.Targets()[1], HasSubstr("request=978-7-5600-1234-5&"));

    // Each ISBN is shown with the counters before it and the allowance left
    // before its answer; only answers from the service itself use it up.
    const Shown opacHit{"下载：978-7-5600-1234-5", "1/3/0/7", "剩余条数：29", 2};
    // The OPAC line shows up twice because its lookup pumps once more. Progress counts the ISBNs
    // asked for: it goes from 3 to 4 although a malformed line and a duplicate lie between those
    // two. The total falls from 7 to 6 at the same place.
    EXPECT_THAT(shown,
                ElementsAre(Shown{"下载：9787503717444", "0/0/0/7", "剩余条数：30", 1}, opacHit,
                            opacHit, Shown{"下载：9787300000008", "2/4/0/7", "剩余条数：29", 3},
                            Shown{"下载：9787111213826", "2/4/2/6", "剩余条数：29", 4},
                            Shown{"下载：9787040123456", "2/4/3/6", "剩余条数：29", 5}));
    // After the run the label shows what the last answer left.
    EXPECT_EQ(Text("lbMess2"), "剩余条数：28");
    EXPECT_EQ(window->Login().remaining, 28);
}

// Expected state of one control. Qt's isVisible() and isEnabled() include the parents, so a
// control inside a disabled group counts as disabled too.
struct ControlState {
    const char* name;
    bool visible;
    bool enabled;
};

TEST_F(WindowRunTest, ControlsChangeForTheRunAndBack) {
    catalogue.AnswerIsbn("9787503717444", "[OK]" + ServiceRecord("书") + "\r");
    ChooseList("9787503717444\n9787300000008\n");
    Click("btDown");  // a run before leaves its log and its rate behind
    ASSERT_THAT(desktop.boxes, ElementsAre(kCompleted));
    ASSERT_FALSE(Text("lbLv").empty());
    ASSERT_EQ(Control<QListWidget>("lstMarc")->count(), 2);

    // What would disturb a run is locked, while the database and the format stay open to changes.
    const std::vector<ControlState> during = {
        {"pBar", true, true},       {"lbNum", true, true},       {"lbNumN", true, true},
        {"cbCheck", false, true},   {"btDown", true, false},     {"grpLogin", true, false},
        {"edCode", true, false},    {"btLogin", true, false},    {"btISBN", true, false},
        {"btStop", true, true},     {"btExit", true, false},     {"cbChong", true, false},
        {"cbDatabase", true, true}, {"rbFormatISO", true, true}, {"rbFormatTXT", true, true},
        {"lbWww", true, true},      {"lstMarc", true, true},
    };
    const std::vector<ControlState> after = {
        {"pBar", false, true},      {"lbNum", true, true},       {"lbNumN", false, true},
        {"cbCheck", true, true},    {"btDown", true, true},      {"grpLogin", true, true},
        {"edCode", true, true},     {"btLogin", true, true},     {"btISBN", true, true},
        {"btStop", false, true},    {"btExit", true, true},      {"cbChong", true, true},
        {"cbDatabase", true, true}, {"rbFormatISO", true, true}, {"rbFormatTXT", true, true},
        {"lbWww", true, true},      {"lstMarc", true, true},
    };
    // The start values cannot come from a real run: -1 lines, a rate of "unseen". They show up in
    // the checks if the hook did not run, and logLines also marks whether the sample was taken.
    struct Seen {
        std::vector<std::pair<bool, bool>> states;
        QRect startButton;
        bool databaseOnTop = false;
        int logLines = -1;
        std::string rate = "unseen";
        std::string counters;
        int progress = -1;
    };
    Seen seen;
    desktop.onPump = [&](int) {
        // Takes the first pump only, the moment where leftovers of the previous run would still be
        // visible.
        if (seen.logLines >= 0) {
            return;
        }
        for (const ControlState& c : during) {
            auto* widget = Control<QWidget>(c.name);
            seen.states.emplace_back(widget->isVisible(), widget->isEnabled());
        }
        seen.startButton = Control<QWidget>("btDown")->geometry();
        auto* database = Control<QWidget>("cbDatabase");
        // childAt() gives the topmost widget at that point, which can be a part inside the combo
        // box, so descendants are accepted too. A widened start button lying over it would be
        // returned instead.
        QWidget* under = window->childAt(database->geometry().center());
        seen.databaseOnTop = under == database || database->isAncestorOf(under);
        seen.logLines = Control<QListWidget>("lstMarc")->count();
        seen.rate = Text("lbLv");
        seen.counters = Text("lbNum");
        seen.progress = Control<QProgressBar>("pBar")->value();
    };
    desktop.boxes.clear();

    Click("btDown");

    // Must hold before the loop indexes the samples; without a pump the vector would be empty.
    ASSERT_EQ(seen.states.size(), during.size());
    for (std::size_t i = 0; i < during.size(); ++i) {
        SCOPED_TRACE(during[i].name);
        EXPECT_EQ(seen.states[i].first, during[i].visible) << "visible during the run";
        EXPECT_EQ(seen.states[i].second, during[i].enabled) << "enabled during the run";
    }
    // Widened to reach the stop button, over the options it shares the row with.
    EXPECT_EQ(seen.startButton, QRect(232, 109, 313, 23));
    // The database can still be chosen for the next request.
    EXPECT_TRUE(seen.databaseOnTop);
    // The earlier run left two lines and a rate; both are gone before the first answer arrives,
    // and the total of 2 is already known.
    EXPECT_EQ(seen.logLines, 0);
    EXPECT_EQ(seen.rate, "");
    EXPECT_EQ(seen.counters, "0/0/0/2");
    EXPECT_EQ(seen.progress, 1);

    for (const ControlState& c : after) {
        SCOPED_TRACE(c.name);
        auto* widget = Control<QWidget>(c.name);
        EXPECT_EQ(widget->isVisible(), c.visible) << "visible after the run";
        EXPECT_EQ(widget->isEnabled(), c.enabled) << "enabled after the run";
    }
    EXPECT_EQ(Control<QWidget>("btDown")->geometry(), QRect(408, 109, 193, 23));
    EXPECT_EQ(Control<QPushButton>("btDown")->text().toStdString(), "开始下载");
    // One ISBN found with one record, one without a result, two lines in all.
    EXPECT_EQ(Text("lbNum"), "1/1/1/2");
    auto* log = Control<QListWidget>("lstMarc");
    EXPECT_EQ(log->count(), 2);
    // The newest line is the current one, so the log stays scrolled to its end.
    EXPECT_EQ(log->currentRow(), log->count() - 1);
    EXPECT_THAT(desktop.boxes, ElementsAre(kCompleted));
}

TEST_F(WindowRunTest, StopDuringAFailurePauseEndsTheRunNormally) {
    Open(60000);  // only the stop can end this pause in time
    catalogue.AnswerIsbn("9787111213826", "<html>busy</html>");
    ChooseList("9787111213826\n9787503717444\n");
    // Queued for the question that the stop button brings up.
    desktop.answers = {BoxAnswer::Yes};
    bool stopClicked = false;
    desktop.onPump = [&](int) {
        // The hook runs again in each slice of the pause; the flag keeps it to one click and so to
        // one question.
        if (window->Waiting() && !stopClicked) {
            stopClicked = true;
            Click("btStop");
        }
    };

    const auto begin = std::chrono::steady_clock::now();
    Click("btDown");

    // Far below the 60 second pause, so passing means that the stop cut the pause short.
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(10));
    EXPECT_THAT(desktop.boxes, ElementsAre(kStopQuestion, kCompleted));
    // The second ISBN is not asked for, yet the closing report is still sent and names both lines.
    EXPECT_THAT(catalogue.Targets(),
                ElementsAre(kVerTarget, IsbnTarget("9787111213826"), FinishTarget(2, 0, 0)));
    EXPECT_EQ(Read("books_ok.txt"), "");
    // Holds the line that was tried. The line the run did not reach is left out, and the counters
    // agree: one without a result, out of two.
    EXPECT_EQ(Read("books_not.txt"), "9787111213826\r\n");
    EXPECT_THAT(Log(), ElementsAre("------------------------->>>访问服务器失败！[10:20:30]"));
    EXPECT_EQ(Text("lbNum"), "0/0/1/2");
    EXPECT_FALSE(Control<QWidget>("btStop")->isVisible());
    EXPECT_TRUE(Control<QWidget>("btDown")->isEnabled());

    // The next run offers the stop button again.
    catalogue.AnswerIsbn("9787111213826", "[OK]NoNLC");
    catalogue.AnswerIsbn("9787503717444", "[OK]" + ServiceRecord("书") + "\r");
    bool stopEnabled = false;
    // Overwritten at each pump, so the check sees the state at the last one.
    desktop.onPump = [&](int) { stopEnabled = Control<QWidget>("btStop")->isEnabled(); };
    Click("btDown");
    EXPECT_TRUE(stopEnabled);
    EXPECT_EQ(catalogue.Targets().back(), FinishTarget(2, 1, 1));
}

TEST_F(WindowRunTest, StopDuringALookupOfEndlessHitsIsTakenBeforeTheNextPage) {
    // The OPAC claims 2,147,483,647 hits for the first line and takes half a
    // second for each MARC view; the stop is confirmed in the pump after the
    // first hit's record was built.
    test::ManyHitsOpac endless(2147483647, std::chrono::milliseconds(500));
    // Keeps the fixture's catalogue and replaces just the OPAC with the endless one.
    Settings s = On(catalogue);
    s.opacHost = endless.Host();
    OpenWindow(s);
    catalogue.AnswerIsbn("9787503717444", "[OK]" + ServiceRecord("书") + "\r");
    ChooseList("978-7-5600-1234-5\n9787503717444\n");
    desktop.boxes.clear();
    desktop.answers = {BoxAnswer::Yes};
    const auto views = [&] {
        // Kept in a local variable so that both iterators come from the same copy of the list.
        const std::vector<std::string> targets = endless.Targets();
        return std::count_if(targets.begin(), targets.end(), [](const std::string& t) {
            return t.find("func=full-set-set") != std::string::npos;
        });
    };
    bool stopClicked = false;
    desktop.onPump = [&](int) {
        // The ISBN's first pump comes before any page is fetched, so the stop waits until one MARC
        // view has been served.
        if (!stopClicked && views() >= 1) {
            stopClicked = true;
            Click("btStop");
        }
    };

    Click("btDown");

    EXPECT_EQ(views(), 1) << "pages fetched after the stop";
    EXPECT_THAT(desktop.boxes, ElementsAre(kStopQuestion, kCompleted));
    // The record already built from the first hit is not reported either: a lookup that was
    // stopped counts as no result, and its line goes to the not-found file for another try.
    EXPECT_THAT(catalogue.Targets(),
                ElementsAre(kVerTarget, IsbnTarget("9787560012345"), FinishTarget(2, 0, 0)));
    EXPECT_EQ(Read("books_ok.txt"), "") << "none of the line's records";
    EXPECT_EQ(Read("books_not.txt"), "978-7-5600-1234-5\r\n");
    EXPECT_EQ(Text("lbNum"), "0/0/1/2");
    EXPECT_FALSE(Control<QWidget>("btStop")->isVisible());
}

TEST_F(WindowRunTest, ClosingTheWindowDuringARunAsksFirst) {
    struct Case {
        const char* what;
        BoxAnswer answer;
        std::vector<std::string> requests;
        const char* notFound;
        bool closed;
    };
    // Both rows report a total of 3 at the end, because the total comes from the list and not from
    // the number of ISBNs asked for.
    const std::vector<Case> cases = {
        {"yes: the run ends after this ISBN, then the window closes",
         BoxAnswer::Yes,
         {kVerTarget, IsbnTarget("9787300000008"), FinishTarget(3, 0, 0)},
         "9787300000008\r\n",
         true},
        {"no: the run goes on",
         BoxAnswer::No,
         {kVerTarget, IsbnTarget("9787300000008"), IsbnTarget("9787200000016"),
          IsbnTarget("9787543210981"), FinishTarget(3, 0, 0)},
         "9787300000008\r\n9787200000016\r\n9787543210981\r\n",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::FakeCatalogue service;
        for (const char* isbn : {"9787300000008", "9787200000016", "9787543210981"}) {
            service.AnswerIsbn(isbn, "[OK]NoNLC");
        }
        OpenWindow(On(service));
        ChooseList("9787300000008\n9787200000016\n9787543210981\n");
        desktop.boxes.clear();
        desktop.answers = {c.answer};
        bool closing = false;
        desktop.onPump = [&](int) {
            if (!closing) {
                // Later pumps leave the window alone, so the question is asked once per run.
                closing = true;
                // Refused even when the answer is Yes: the window remembers the wish and closes
                // after the run has finished its files and its closing report.
                EXPECT_FALSE(window->close());
            }
        };
        bool openAtCompletion = false;
        // Looks at the window at the very moment the completion box appears, which proves that the
        // closing comes after that box.
        desktop.onBox = [&](const MessageBoxRequest& box) {
            if (box == kCompleted) {
                openAtCompletion = window->isVisible();
            }
        };

        Click("btDown");

        EXPECT_THAT(desktop.boxes, ElementsAre(kStopQuestion, kCompleted));
        EXPECT_TRUE(openAtCompletion);
        EXPECT_THAT(service.Targets(), ElementsAreArray(c.requests));
        EXPECT_EQ(Read("books_not.txt"), c.notFound);
        // Closing only hides the window here; the fixture still owns the object, so it can be
        // asked.
        EXPECT_EQ(window->isVisible(), !c.closed);
        // The hook refers to a variable of this turn of the loop, so it is dropped before that
        // variable ends.
        desktop.onBox = nullptr;
    }
}

TEST_F(WindowRunTest, RefusalOfTheServiceEndsTheRunAfterThatIsbn) {
    // An answer with the success marker that refuses the data. It is neither a record nor a "no
    // such data", so it ends the run.
    catalogue.AnswerIsbn("9787503717444", "[OK]ZERO");
    ChooseList("9787503717444\n9787040123456\n");

    Click("btDown");

    EXPECT_THAT(desktop.boxes,
                ElementsAre(ErrorBox("用户没有登录、有效期已过或用户购买的数据已经使用完毕，"
                                     "则再无权下载数据！"),
                            kCompleted));
    EXPECT_THAT(catalogue.Targets(),
                ElementsAre(kVerTarget, IsbnTarget("9787503717444"), FinishTarget(2, 0, 0)));
    EXPECT_EQ(Read("books_ok.txt"), "");
    // The refused line goes into neither file and into none of the first three counters, hence
    // "0/0/0/2" and an empty rate below.
    EXPECT_EQ(Read("books_not.txt"), "");
    EXPECT_THAT(Log(), ElementsAre("9787503717444：已无权下载数据！"));
    EXPECT_EQ(Text("lbNum"), "0/0/0/2");
    EXPECT_EQ(Text("lbLv"), "");
    // Nobody is logged in: the notice stays.
    EXPECT_EQ(Text("lbMess2"), "户购买的数据已经使用完毕，则");
}

TEST_F(WindowRunTest, RequestsCarryTheCredentialsOfWhoeverIsLoggedIn) {
    struct Case {
        const char* what;
        int logins;  // clicks on the login button before the run
        const char* code;
        const char* pass;
        const char* allowanceShown;  // while the ISBN is asked for
        const char* labelAfter;      // once the run is over
        // Lowered by every answer with records, but shown only while logged in.
        std::int32_t remainingAfter;
    };
    const char* const notice = "户购买的数据已经使用完毕，则";
    // A second click on the login button logs out again. The remaining count starts at 30 after a
    // login, and one answer with records takes it to 29; without a login the same step goes from 0
    // to -1. The third row keeps 29 although the label is back to the notice.
    const Case cases[] = {
        {"nobody", 0, "", "", notice, notice, -1},
        {"logged in", 1, "reader", "s3cret", "剩余条数：30", "剩余条数：29", 29},
        {"logged out again", 2, "", "", notice, notice, 29},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::FakeCatalogue service;
        service.AnswerIsbn("9787503717444", "[OK]" + ServiceRecord("书") + "\r");
        OpenWindow(On(service));
        Control<QLineEdit>("edCode")->setText(QStringLiteral("reader"));
        Control<QLineEdit>("edPass")->setText(QStringLiteral("s3cret"));
        for (int i = 0; i < c.logins; ++i) {
            Click("btLogin");
        }
        ChooseList("9787503717444\n");
        // The vector belongs to the fixture and would otherwise still hold the entries of the row
        // before.
        shown.clear();
        WatchEachIsbn();

        Click("btDown");

        std::vector<std::string> requests = service.Targets();
        // At most one login request has to be removed, even for two clicks, because logging out
        // sends none.
        requests.erase(requests.begin(), requests.begin() + (c.logins > 0 ? 1 : 0));
        // While nobody is logged in, the ISBN request carries an empty code, but the closing
        // report carries the fixed one.
        EXPECT_THAT(requests,
                    ElementsAre(kVerTarget, IsbnTarget("9787503717444", 0, c.code, c.pass),
                                FinishTarget(1, 1, 1, *c.code ? c.code : "wudcjt41_zwkz")));
        // Has to stop the test when it fails, since the next line reads the first element.
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0].allowance, c.allowanceShown);
        EXPECT_EQ(Text("lbMess2"), c.labelAfter);
        EXPECT_EQ(window->Login().remaining, c.remainingAfter);
    }
}

TEST_F(WindowRunTest, ChecksBeforeTheRunLeaveTheWindowUntouched) {
    struct Case {
        const char* what;
        test::ScriptedAnswer version;
        bool deleteList;
        const char* refusal;  // empty: the run goes ahead
        bool opensSite;
    };
    // Versions are compared after rounding to two decimals: 1.299 becomes 1.30 and passes, 1.31 is
    // newer and stops the run. A payload that is no number does not block a run, whereas a missing
    // "[OK]" or an error status counts as a service that cannot be reached.
    const Case cases[] = {
        {"same version", "[OK]1.3", false, "", false},
        {"same version, two decimals", "[OK]1.30", false, "", false},
        {"rounds to the same version", "[OK]1.299", false, "", false},
        {"version payload no number", "[OK]abc", false, "", false},
        {"no version payload", "[OK]", false, "", false},
        {"newer by a hundredth", "[OK]1.31", false, "版本太低！请下载新版本！", true},
        {"newer major version", "[OK]2", false, "版本太低！请下载新版本！", true},
        {"no success marker", "1.3", false, "访问服务器失败，请检查网络！", false},
        {"service error", {"[OK]1.3", 500}, false, "访问服务器失败，请检查网络！", false},
        {"list deleted after it was chosen", "[OK]1.3", true, "输入ISBN文件不存在！请选择文件！",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The rows share one folder, and a refused row checks that no output file was created.
        fs::remove(m_dir / "books_ok.txt");
        fs::remove(m_dir / "books_not.txt");
        test::FakeCatalogue service;
        service.AnswerVersion(c.version);
        OpenWindow(On(service));
        // Only empty and blank lines: a run asks for no ISBN.
        ChooseList("\r\n   \r\n\t\n");
        if (c.deleteList) {
            // Deleted between choosing and starting, so the window still holds the name of a file
            // that is gone.
            fs::remove(m_dir / "books.txt");
        }
        // A marker for whether the log was touched: a refusal has to leave it, while a run clears
        // it.
        Control<QListWidget>("lstMarc")->addItem(QStringLiteral("an earlier line"));
        desktop.boxes.clear();
        desktop.openedUrls.clear();
        bool pumped = false;
        desktop.onPump = [&](int) { pumped = true; };

        Click("btDown");

        // Holds for the rows that do run as well, because a list of blank lines has no ISBN to
        // wait for.
        EXPECT_FALSE(pumped);
        if (*c.refusal != '\0') {
            EXPECT_THAT(desktop.boxes, ElementsAre(ErrorBox(c.refusal)));
            // Also true for the deleted list, so the version is asked for before the file is
            // looked at. A refused start sends no closing report.
            EXPECT_THAT(service.Targets(), ElementsAre(kVerTarget));
            EXPECT_FALSE(Exists("books_ok.txt"));
            EXPECT_FALSE(Exists("books_not.txt"));
            EXPECT_THAT(Log(), ElementsAre("an earlier line"));
            EXPECT_FALSE(Control<QWidget>("lbNum")->isVisible());
        } else {
            EXPECT_THAT(desktop.boxes, ElementsAre(kCompleted));
            // Even a run without a single ISBN reports its end, with three zeros, and leaves two
            // empty files.
            EXPECT_THAT(service.Targets(), ElementsAre(kVerTarget, FinishTarget(0, 0, 0)));
            EXPECT_EQ(Read("books_ok.txt"), "");
            EXPECT_EQ(Read("books_not.txt"), "");
            EXPECT_TRUE(Log().empty());
            EXPECT_EQ(Text("lbNum"), "0/0/0/0");
        }
        // Just a newer version opens the site, at the address of the service in the settings.
        EXPECT_EQ(desktop.openedUrls,
                  c.opensSite
                      ? std::vector<QString>{QString::fromStdString("http://" + service.Host())}
                      : std::vector<QString>{});
        EXPECT_TRUE(Control<QWidget>("btDown")->isEnabled());
        EXPECT_EQ(Control<QWidget>("btDown")->geometry(), QRect(408, 109, 193, 23));
    }
}

TEST_F(WindowRunTest, FileErrorsEndTheRunAndSayWhy) {
    struct Case {
        const char* what;
        // A plain function pointer is enough because the lambdas in the table capture nothing; the
        // folder comes in as an argument.
        void (*prepare)(const fs::path& dir);
        const char* reason;
        std::vector<std::string> requests;
        const char* notFound;
    };
    // A folder in the place of the file makes opening it fail, so no ISBN is asked for. /dev/full
    // can be opened but refuses the data, so that failure comes with the first record, after "not
    // an isbn" was already written to the other file. Both runs still send their closing report
    // with the total of 3.
    const std::vector<Case> cases = {
        {"not-found file where a folder is",
         [](const fs::path& dir) { fs::create_directory(dir / "books_not.txt"); },
         "books_not.txt: Is a directory",
         {kVerTarget, FinishTarget(3, 0, 0)},
         nullptr},
        {"records file on a full disk",
         [](const fs::path& dir) { fs::create_symlink("/dev/full", dir / "books_ok.txt"); },
         "No space left on device",
         {kVerTarget, IsbnTarget("9787503717444"), FinishTarget(3, 0, 0)},
         "not an isbn\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::FakeCatalogue service;
        service.AnswerIsbn("9787503717444", "[OK]" + ServiceRecord("书") + "\r");
        OpenWindow(On(service));
        // Removes the folder or link the row before put there; a link is removed itself, not its
        // target. ChooseList() writes the list afresh afterwards.
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        c.prepare(m_dir);
        ChooseList("not an isbn\n9787503717444\n9787040123456\n");
        desktop.boxes.clear();

        Click("btDown");

        // Exactly one box: a run that ends with a file error does not announce completion as well.
        ASSERT_EQ(desktop.boxes.size(), 1u);
        EXPECT_EQ(desktop.boxes[0].icon, BoxIcon::Error);
        EXPECT_THAT(desktop.boxes[0].text.toStdString(), StartsWith("文件读写失败："));
        EXPECT_THAT(desktop.boxes[0].text.toStdString(), HasSubstr(c.reason));
        EXPECT_THAT(service.Targets(), ElementsAreArray(c.requests));
        // Null in the row where a folder stands in the place of the not-found file, so there is
        // nothing to read.
        if (c.notFound != nullptr) {
            // What was written before the failure is kept.
            EXPECT_EQ(Read("books_not.txt"), c.notFound);
        }
        EXPECT_TRUE(Control<QWidget>("btDown")->isEnabled());
        EXPECT_FALSE(Control<QWidget>("btStop")->isVisible());
        EXPECT_TRUE(Control<QWidget>("btExit")->isEnabled());
        EXPECT_TRUE(Control<QWidget>("grpLogin")->isEnabled());
    }
}

TEST_F(WindowRunTest, FaultyAnswersCountAsFailedRequests) {
    using namespace std::chrono_literals;
    const std::string record = ServiceRecord("书");
    // Takes the answer by value, changes the copy and returns it, so a row of the table can set
    // single fields in place.
    const auto with = [](test::ScriptedAnswer answer, auto change) {
        change(answer);
        return answer;
    };
    struct Case {
        const char* what;
        test::ScriptedAnswer answer;
    };
    // The redirect points at a page the fake does serve, so following it would show as an extra
    // request. The later rows carry a complete record in the answer, to show that a location, a
    // cut connection or a late arrival makes it count for nothing.
    const std::vector<Case> cases = {
        {"server error", {"[OK]", 500}},
        {"redirect",
         with({"[OK]", 302}, [](test::ScriptedAnswer& a) { a.location = "/VeRode.asp?fun=ver"; })},
        {"success status with a location",
         with({"[OK]" + record + "\r"}, [](test::ScriptedAnswer& a) { a.location = "/other"; })},
        {"garbage", "\xff\xfe<html><body>"},
        {"connection closed mid-body",
         with({"[OK]" + record + "\r"}, [](test::ScriptedAnswer& a) { a.cutShort = true; })},
        {"answer after the time-out",
         with({"[OK]" + record + "\r"}, [](test::ScriptedAnswer& a) { a.delay = 1000ms; })},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::FakeCatalogue service;
        service.AnswerIsbn("9787503717444", c.answer);
        service.AnswerIsbn("9787040123456", "[OK]" + record + "\r");
        Settings s = On(service);
        // Shorter than the 1000 ms delay of the last row; the 2000 ms of the test settings would
        // let that answer in.
        s.httpTotalTimeoutMs = 400;
        OpenWindow(s);
        ChooseList("9787503717444\n9787040123456\n");
        desktop.boxes.clear();
        // The OPAC fake is shared by all rows, so its count is compared with the one before this
        // run.
        const std::size_t opacRequests = opac.Targets().size();

        Click("btDown");

        // Neither a record nor a reason to ask the OPAC: the line is kept
        // for another try and the run goes on.
        EXPECT_THAT(Log(), ElementsAre("------------------------->>>访问服务器失败！[10:20:30]",
                                       "9787040123456：书"));
        EXPECT_EQ(Read("books_ok.txt"), record + "\r\n");
        EXPECT_EQ(Read("books_not.txt"), "9787503717444\r\n");
        // The failed ISBN is asked for once and not repeated; the run goes straight on to the next
        // line.
        EXPECT_THAT(service.Targets(),
                    ElementsAre(kVerTarget, IsbnTarget("9787503717444"),
                                IsbnTarget("9787040123456"), FinishTarget(2, 1, 1)));
        EXPECT_EQ(opac.Targets().size(), opacRequests);
        EXPECT_THAT(desktop.boxes, ElementsAre(kCompleted));
    }
}

// Starting a run must not hand the focus to the file name, which would then
// show selected: the stop button holds it while it can, and it returns where
// it was when the run ends.
TEST_F(WindowRunTest, FocusStaysOffTheFileNameDuringAndAfterARun) {
    struct Case {
        const char* what;
        const char* focusAtStart;
        bool clickStart;  // with the mouse, which focuses the start button
        bool stop;        // the stop button pressed and confirmed
        const char* focusDuring;
        const char* focusAfter;
    };
    // The middle row shows that a control which stays usable during a run keeps the focus, and
    // that the stop button does not take it away.
    const Case cases[] = {
        {"started by a click", "btDown", true, false, "btStop", "btDown"},
        {"started while the database choice has the focus", "cbDatabase", false, false,
         "cbDatabase", "cbDatabase"},
        {"stopped", "btDown", true, true, "btStop", "btDown"},
    };
    // Without an active window there is no focus widget to compare.
    window->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    ChooseList("9787300000008\n9787111213826\n");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Control<QWidget>(c.focusAtStart)->setFocus(Qt::TabFocusReason);
        std::string during;
        bool fileNameSelected = false;
        // The pump counter runs on across the rows, as they share one window, so the first pump of
        // this run is the next number.
        const int firstPump = desktop.pumps + 1;
        desktop.onPump = [&](int pump) {
            if (pump != firstPump) {
                return;
            }
            // "none" keeps a lost focus readable in the failure message instead of reading through
            // a null pointer.
            during = QApplication::focusWidget() != nullptr
                         ? QApplication::focusWidget()->objectName().toStdString()
                         : "none";
            fileNameSelected |= Control<QLineEdit>("edISBN")->hasSelectedText();
            if (c.stop) {
                // The answer is queued before the click, because the click brings up the question
                // at once.
                desktop.answers.push_back(BoxAnswer::Yes);
                Click("btStop");
            }
        };
        if (c.clickStart) {
            Click("btDown");
        } else {
            // click() presses the button without moving the focus, unlike the mouse click above.
            Control<QPushButton>("btDown")->click();
        }
        EXPECT_EQ(during, c.focusDuring);
        ASSERT_NE(QApplication::focusWidget(), nullptr);
        EXPECT_EQ(QApplication::focusWidget()->objectName().toStdString(), c.focusAfter);
        fileNameSelected |= Control<QLineEdit>("edISBN")->hasSelectedText();
        EXPECT_FALSE(fileNameSelected);
    }
}

// The columns of the bar's middle row that show its fill, as the screen
// shows it: from the window's backing store, not from a fresh rendering.
struct BarFill {
    int first = -1;  // -1 when no column is filled
    int last = -1;
    int gaps = 0;  // unfilled columns between first and last
};

// Scans the middle row of the bar on the grabbed window, from left to right. A column counts as
// filled when its blue exceeds its red by more than 40, which leaves out white and grey.
BarFill FillOnScreen(QWidget* window, QProgressBar* bar) {
    const QImage screen = window->screen()->grabWindow(window->winId()).toImage();
    const QRect area = bar->geometry();
    const int y = area.center().y();
    BarFill fill;
    for (int x = area.left(); x <= area.right(); ++x) {
        const QColor c = screen.pixelColor(x, y);
        if (c.blue() > c.red() + 40) {
            // Counts the columns skipped since the last filled one: after column 10, a fill at 14
            // adds 14 - 10 - 1 = 3, and a neighbour adds 0. It has to run before last is updated.
            fill.gaps += fill.last >= 0 ? x - fill.last - 1 : 0;
            fill.first = fill.first < 0 ? x : fill.first;
            fill.last = x;
        }
    }
    return fill;
}

// The bar lies over the login group and the log; its fill must show whole
// across both, at every step.
TEST_F(WindowRunTest, ProgressBarShowsItsWholeFillAtEveryStep) {
    std::string list;
    for (int i = 0; i < 60; ++i) {
        list += "9787300000008\r\n";
        catalogue.AnswerIsbn("9787300000008", "[OK]NoNLC");
    }
    // Lets the repeated ISBN through; otherwise the list would shrink to one line. The property is
    // set by name, so the control's class does not matter here.
    Control<QWidget>("cbChong")->setProperty("checked", false);
    ChooseList(list);
    auto* bar = Control<QProgressBar>("pBar");
    const QRect area = bar->geometry();
    std::vector<std::string> faults;
    desktop.onPump = [&](int) {
        const int value = bar->value();
        const BarFill fill = FillOnScreen(window.get(), bar);
        // The fill grows in proportion to the value: a bar 200 pixels wide would end 60 pixels in
        // at 30. Three pixels of tolerance at either end leave room for the frame and rounding,
        // but no gap is allowed.
        const int expectedEnd = area.left() + area.width() * value / 100;
        if (fill.first < 0 || fill.first > area.left() + 3 || fill.gaps != 0 ||
            std::abs(fill.last - expectedEnd) > 3) {
            faults.push_back("at " + std::to_string(value) + "%: fill from " +
                             std::to_string(fill.first) + " to " + std::to_string(fill.last) +
                             " with " + std::to_string(fill.gaps) + " gaps, its end due at " +
                             std::to_string(expectedEnd));
        }
    };

    Click("btDown");

    // One step for each ISBN asked for, and 60 of them.
    EXPECT_EQ(bar->value(), 60);
    EXPECT_THAT(faults, ::testing::IsEmpty());
}

// Counts the paints a widget gets.
class PaintCounter final : public QObject {
public:
    // The filter lasts as long as this object, so a counter on the stack watches just its own
    // scope.
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        // Returning false passes the event on, so the widget still paints itself.
        paints += event->type() == QEvent::Paint ? 1 : 0;
        return false;
    }
};

// The log's lines below the bar, where they show unhidden: as on the screen,
// and as the list paints them now.
QRect LogLinesBelow(QListWidget* log, QProgressBar* bar) {
    const QWidget* lines = log->viewport();
    // The number of the list's rows that lie under the bar. With the bar's last row at 229 and the
    // list starting at 210, that is 229 + 1 - 210 = 20; a bar that ends above the list gives 0.
    const int hidden =
        std::max(0, bar->geometry().bottom() + 1 - lines->mapTo(log->window(), QPoint()).y());
    return QRect(0, hidden, lines->width(), lines->height() - hidden);
}

QImage LogOnScreen(QWidget* window, QListWidget* log, QProgressBar* bar) {
    // The area is in the list's own coordinates and is moved into those of the window, since the
    // whole window is grabbed. Both helpers convert to the same format so that the images compare
    // by their pixels.
    const QRect area = LogLinesBelow(log, bar).translated(log->viewport()->mapTo(window, QPoint()));
    return window->screen()
        ->grabWindow(window->winId())
        .toImage()
        .copy(area)
        .convertToFormat(QImage::Format_RGB32);
}

// grab() renders the list anew from its present contents, so equality with the screen means that
// the last paint has caught up.
QImage LogAsPainted(QListWidget* log, QProgressBar* bar) {
    return log->viewport()
        ->grab()
        .toImage()
        .copy(LogLinesBelow(log, bar))
        .convertToFormat(QImage::Format_RGB32);
}

// On a screen that shows a new picture only so often, the window paints once
// per frame however many ISBNs a frame sees, and no more than 30 times a
// second on a faster screen; the picture is never more than a frame behind:
// in a pause, what the screen shows is what the controls hold.
TEST_F(WindowRunTest, PacedRunPaintsOncePerFrameAndCatchesUpWithinOne) {
    using std::chrono::milliseconds;
    struct Case {
        milliseconds screenFrame;
        milliseconds shownFrame;
    };
    // The second screen reports a frame of 1 ms, but painting is held to 30 a second, so 33 ms is
    // what counts.
    const Case cases[] = {{milliseconds(40), milliseconds(40)},
                          {milliseconds(1), milliseconds(1000 / 30)}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.screenFrame.count());
        // The pause has to outlast the three frames waited below: 3 * 40 = 120 ms, well within
        // 600.
        Open(600);
        desktop.frame = c.screenFrame;
        std::string list;
        for (int i = 0; i < 200; ++i) {
            list += "9787300000008\r\n";
        }
        // The failing ISBN comes after 200 quick ones and brings the pause in which the screen is
        // compared; one more line shows that the run goes on.
        list += "9787111213826\r\n9787300000008\r\n";
        catalogue.AnswerIsbn("9787300000008", "[OK]NoNLC");
        catalogue.AnswerIsbn("9787111213826", "<html>busy</html>");
        Control<QWidget>("cbChong")->setProperty("checked", false);
        ChooseList(list);
        auto* bar = Control<QProgressBar>("pBar");
        auto* log = Control<QListWidget>("lstMarc");
        const PaintCounter barPaints(bar);

        using Clock = std::chrono::steady_clock;
        const Clock::time_point begin = Clock::now();
        Clock::duration untilPause{};
        int paintsUntilPause = -1;
        Clock::time_point pauseBegan;
        bool compared = false;
        desktop.onPump = [&](int) {
            if (!window->Waiting()) {
                return;
            }
            // The first slice of the pause notes how many paints the 200 ISBNs took and how long
            // they ran.
            if (paintsUntilPause < 0) {
                paintsUntilPause = barPaints.paints;
                untilPause = Clock::now() - begin;
                pauseBegan = Clock::now();
            } else if (!compared && Clock::now() - pauseBegan > 3 * c.shownFrame) {
                compared = true;
                EXPECT_THAT(Log(), ::testing::Contains(
                                       "------------------------->>>访问服务器失败！[10:20:30]"));
                // The failing ISBN is the 201st asked for. The bar starts over after 100, so it
                // stands at 100 here.
                EXPECT_NEAR(FillOnScreen(window.get(), bar).last,
                            bar->x() + bar->width() * bar->value() / 100, 3);
                EXPECT_TRUE(LogOnScreen(window.get(), log, bar) == LogAsPainted(log, bar));
            }
        };

        Click("btDown");

        // Tells a run that did not reach its pause apart from one that painted too often.
        ASSERT_GE(paintsUntilPause, 0) << "the run never paused";
        EXPECT_TRUE(compared);
        // Each ISBN changes the bar; one paint a frame, and the first at once.
        const auto frames = untilPause / c.shownFrame + 2;
        // For example, 200 ms at 40 ms a frame allow 200 / 40 + 2 = 7 paints.
        EXPECT_LE(paintsUntilPause, frames) << "in " << untilPause / milliseconds(1) << " ms";
        // A bound that does not depend on the time taken: painting once for each ISBN would give
        // at least 200.
        EXPECT_LT(paintsUntilPause, 100);
        EXPECT_EQ(Log().size(), 202u);
        // At rest the screen shows the last state without a frame to wait for.
        QApplication::processEvents();
        EXPECT_TRUE(LogOnScreen(window.get(), log, bar) == LogAsPainted(log, bar));
    }
}

TEST_F(WindowRunTest, LongRunsKeepTheLogNearItsCapAndWrapTheProgressBar) {
    catalogue.AnswerIsbn("9787300000008", "[OK]NoNLC");
    catalogue.AnswerIsbn("9787111213826", "<html>busy</html>");
    std::string list;
    // Malformed lines fill the log without a request, so they neither pump nor move the bar.
    for (int i = 1; i <= 400; ++i) {
        list += "bad-" + std::to_string(i) + "\r\n";
    }
    for (int i = 0; i < 101; ++i) {
        list += "9787300000008\r\n";
    }
    list += "9787111213826\r\nbad-last\r\n";
    Control<QWidget>("cbChong")->setProperty("checked", false);
    ChooseList(list);
    WatchEachIsbn();

    Click("btDown");

    // The 101 good ISBNs and the failing one; the 401 malformed lines are not seen by the hook.
    ASSERT_EQ(shown.size(), 102u);
    // The 100th ISBN fills the bar, the 101st puts it back to 0 and the 102nd to 1.
    EXPECT_EQ(shown[99].progress, 100);
    EXPECT_EQ(shown[100].progress, 0);
    EXPECT_EQ(shown[101].progress, 1);
    // Up to 501 lines are kept; a failed request's line is added regardless.
    const std::vector<std::string> log = Log();
    // 400 malformed lines and 101 misses make 501, the failed request makes 502, and "bad-last"
    // pushes out "bad-1" before it is added. So the log stays at 502 and begins with "bad-2".
    ASSERT_EQ(log.size(), 502u);
    EXPECT_EQ(log.front(), "bad-2：------------------------------>>>ISBN错误！");
    EXPECT_EQ(log[499], "9787300000008：------------------------------>>>无此数据！");
    EXPECT_EQ(log[500], "------------------------->>>访问服务器失败！[10:20:30]");
    EXPECT_EQ(log.back(), "bad-last：------------------------------>>>ISBN错误！");
    // 400 + 101 + 1 + 1 = 503 lines, none with a result; the counters go on although the log
    // dropped a line.
    EXPECT_EQ(Text("lbNum"), "0/0/503/503");
    // The version check, 102 ISBN requests and the closing report.
    EXPECT_EQ(catalogue.Targets().size(), 1u + 102u + 1u);
}

}  // namespace
}  // namespace verode::app::testing
