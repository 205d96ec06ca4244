// The batch program against a fake catalogue service and a fake OPAC, both on
// loopback: what it writes, what it prints, what it asks and its exit codes.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>

#include "batch/batch_run.h"
#include "fake_services.h"
#include "file_bytes.h"
#include "marc/record_builder.h"
#include "opac_fixtures.h"
#include "record_readers.h"
#include "settings/settings.h"
#include "text/codepage.h"

namespace verode::batch {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using namespace std::string_literals;

// The fixed clock goes to both RunBatch and the expected records, so the two can be compared byte
// for byte. It also gives the stamp "[10:20:30]" that a failed request prints.
constexpr marc::LocalDateTime kNow{2026, 12, 15, 10, 20, 30};

// `lines` must already be in the code page the service uses, so Chinese text goes through
// Utf8ToGbk first. The agency "T" need not match the settings: the run is expected to write a
// catalogue record as it came.
std::string Record(std::string_view lines) {
    return marc::RecordBuilder("T", [] { return kNow; }).BookDataToBookMarc(lines);
}

using test::FakeCatalogue;
using test::FakeOpac;

// Runs RunBatch inside the test process, with temporary files for its two streams and a folder of
// its own per test. The program puts its results beside the list, so for books.txt the tests look
// for books_ok.* and books_not.txt in m_dir.
class BatchEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id and test name together keep tests that run at the same time out of each
        // other's folders.
        m_dir = fs::temp_directory_path() /
                ("verode-batch-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(m_dir);
        m_out = std::tmpfile();
        m_err = std::tmpfile();
        ::unsetenv("VERODE_PASSWORD");
    }
    void TearDown() override {
        std::fclose(m_out);
        std::fclose(m_err);
        fs::remove_all(m_dir);
        ::unsetenv("VERODE_PASSWORD");
    }

    // The list has one fixed name, so a second call in a test replaces the first list. Binary mode
    // keeps line ends and encoded bytes as given.
    fs::path List(std::string_view bytes) {
        const fs::path path = m_dir / "books.txt";
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    // Replaces `out` and `err` with what the streams hold after the run, so an assertion that
    // streams `err` on failure shows the run it has just checked.
    int Run(std::vector<std::string> arguments) {
        const int code = RunBatch(arguments, m_out, m_err, [] { return kNow; });
        out = test::WrittenBytes(m_out);
        err = test::WrittenBytes(m_err);
        return code;
    }

    fs::path m_dir;
    std::FILE* m_out = nullptr;
    std::FILE* m_err = nullptr;
    std::string out;
    std::string err;
};

// Takes one list through a catalogue hit, an OPAC hit, a miss and a malformed line. The last
// entry, 7-5037-1744-0, is the ten-digit form of 9787503717444: as a repeat it is neither looked
// up again, printed nor counted.
TEST_F(BatchEndToEnd, WorksThroughAListWithServiceAndOpac) {
    FakeCatalogue catalogue;
    const std::string held = Record("2001 |a" + text::Utf8ToGbk("中国发展报告") + "|fX");
    catalogue.AnswerIsbn("9787503717444", "[OK]" + held + "\r");
    catalogue.AnswerIsbn("9787300000007", "[OK]NoNLC");
    FakeOpac opac(test::OneBookOpacPages());
    const fs::path list = List(
        "9787503717444\r\n978-7-5600-1234-5\r\n9787300000007\r\nnot an isbn\r\n"
        "7-5037-1744-0\r\n\r\n");

    ASSERT_EQ(Run({"--service", catalogue.Host(), "--opac", opac.Host(), "--iso", list}),
              kExitCompleted)
        << err;

    // A record made from OPAC pages carries the agency name of the default settings, so the
    // expected one is built with that name and not through Record().
    const std::string fromOpac = marc::RecordBuilder(DefaultSettings().agencyName, [] {
                                     return kNow;
                                 }).BookDataToBookMarc(text::Utf8ToGbk(test::kBookFieldLinesUtf8));
    // With --iso the records go to books_ok.iso, and books_ok.txt must not appear. The service
    // ends a record with "\r"; the file ends it with "\r\n".
    EXPECT_EQ(test::FileBytes(m_dir / "books_ok.iso"), held + "\r\n" + fromOpac + "\r\n");
    EXPECT_EQ(test::FileBytes(m_dir / "books_not.txt"), "9787300000007\r\nnot an isbn\r\n");
    EXPECT_FALSE(fs::exists(m_dir / "books_ok.txt"));
    // Lines show the ISBN as the list spells it, hyphens included, while the requests below carry
    // the bare digits 9787560012345.
    EXPECT_EQ(out,
              "9787503717444：中国发展报告\n"
              "978-7-5600-1234-5：图书馆编目实务\n"
              "9787300000007：------------------------------>>>无此数据！\n"
              "not an isbn：------------------------------>>>ISBN错误！\n");
    EXPECT_THAT(err, HasSubstr("数据下载完成！"));
    // The counters read books found, records written, books failed, books listed. Two of four
    // found gives 50.0%; the repeated ISBN is left out of the four.
    EXPECT_THAT(err, HasSubstr("成功率：50.0%  2/2/2/4"));
    const std::string base = "/VeRode.asp?";
    // ElementsAre also fixes the order: the version check comes before any lookup and the finish
    // report comes last. Without --user the lookups send an empty code and pass.
    EXPECT_THAT(catalogue.Targets(),
                ElementsAre(base + "fun=ver", base + "fun=isbn&code=&pass=&db=0&isbn=9787503717444",
                            base + "fun=isbn&code=&pass=&db=0&isbn=9787560012345",
                            base + "fun=isbn&code=&pass=&db=0&isbn=9787300000007",
                            base + "fun=finish&code=wudcjt41_zwkz&n1=4&n2=2&n3=2"));
    EXPECT_EQ(opac.Targets().size(), 3u);
}

// With a user the login comes even before the version check. Lookups repeat the password, but the
// finish request carries only the code.
TEST_F(BatchEndToEnd, LogsInFirstAndSendsTheCredentials) {
    FakeCatalogue catalogue;
    catalogue.AnswerIsbn("9787503717444", "[OK]" + Record("2001 |aT") + "\r");
    const fs::path list = List("9787503717444\n");
    ::setenv("VERODE_PASSWORD", "s3cret", 1);
    ASSERT_EQ(Run({"--service", catalogue.Host(), "--opac", "127.0.0.1:9", "--db", "2", "--user",
                   "reader", list}),
              kExitCompleted)
        << err;
    // The name shown is the one the service answers with, "Reader", not the "reader" given on the
    // command line.
    EXPECT_THAT(err, HasSubstr("用户名称：Reader\n剩余条数：30\n有效日期：2027-12-31\n"));
    const std::string base = "/VeRode.asp?";
    EXPECT_THAT(catalogue.Targets(),
                ElementsAre(base + "fun=login&code=reader&pass=s3cret", base + "fun=ver",
                            base + "fun=isbn&code=reader&pass=s3cret&db=2&isbn=9787503717444",
                            base + "fun=finish&code=reader&n1=1&n2=1&n3=1"));
    // Both streams are searched, since the password must appear neither in the log nor in the
    // messages.
    EXPECT_THAT(out + err, Not(HasSubstr("s3cret")));
}

// These runs share one fake and one environment, so their order matters: the wrong password is
// cleared before the later runs, and the old version number is set only after the runs that need a
// different answer.
TEST_F(BatchEndToEnd, ExitCodesTellWhatWentWrong) {
    FakeCatalogue catalogue;
    const fs::path list = List("9787503717444\n");
    ::setenv("VERODE_PASSWORD", "wrong", 1);
    EXPECT_EQ(Run({"--service", catalogue.Host(), "--user", "reader", list}), kExitService);
    EXPECT_THAT(err, HasSubstr("用户密码错误！"));
    ::unsetenv("VERODE_PASSWORD");

    // A missing list must not leave an empty records file behind.
    EXPECT_EQ(Run({"--service", catalogue.Host(), (m_dir / "missing.txt").string()}), kExitFile);
    EXPECT_THAT(err, HasSubstr("输入ISBN文件不存在！请选择文件！"));
    EXPECT_FALSE(fs::exists(m_dir / "missing_ok.txt"));

    // The fake keeps this answer, so any later run against it would stop at the version check too.
    // The message must also name the service's address.
    catalogue.AnswerVersion("[OK]1.31");
    EXPECT_EQ(Run({"--service", catalogue.Host(), list}), kExitService);
    EXPECT_THAT(err, HasSubstr("版本太低！请下载新版本！"));
    EXPECT_THAT(err, HasSubstr("http://" + catalogue.Host()));

    std::string closedHost;
    {
        // The fake lives only inside this block. Its address outlives it, which gives the run
        // below a host where no service answers.
        FakeCatalogue gone;
        closedHost = gone.Host();
    }
    EXPECT_EQ(Run({"--service", closedHost, list}), kExitService);
    EXPECT_THAT(err, HasSubstr("访问服务器失败，请检查网络！"));

    // Neither of these last two runs names a service: bad arguments and --help have to be settled
    // before one is contacted.
    EXPECT_EQ(Run({"--db", "9", list}), kExitBadArguments);
    EXPECT_THAT(err, HasSubstr("--help"));
    EXPECT_EQ(Run({"--help"}), kExitCompleted);
    EXPECT_THAT(out, HasSubstr("Usage: verode-batch"));
}

TEST_F(BatchEndToEnd, UnwritableOutputEndsTheRunAndSaysWhy) {
    FakeCatalogue catalogue;
    const fs::path list = List("9787503717444\n");
    // Opening a directory for writing fails even for root, which a read-only file would not
    // ensure. The ISBN is in neither source, so the run has to write to books_not.txt and meets
    // the obstacle.
    fs::create_directory(m_dir / "books_not.txt");  // a folder where the file must go
    EXPECT_EQ(
        Run({"--service", catalogue.Host(), "--opac", "127.0.0.1:9", "--failure-pause", "0", list}),
        kExitFile);
    EXPECT_THAT(err, HasSubstr("books_not.txt: Is a directory"));
    // The service is told of the end even when the run breaks off on a file error.
    EXPECT_THAT(catalogue.Targets().back(), HasSubstr("fun=finish"));
}

TEST_F(BatchEndToEnd, FinalCountersAreShownAtEveryEnd) {
    // Three runs that process nothing, so that there is no rate to show.
    struct Case {
        const char* name;
        std::string list;
        // Puts a directory where books_ok.txt belongs, so that the file cannot be created.
        bool recordsFileBlocked;
        int exitCode;
        std::string counters;
    };
    // The last counter comes from the list, not from progress: a run stopped at its first ISBN
    // still shows 2. Blank lines do not count, which leaves 0 books and nothing to divide by.
    const Case cases[] = {
        {"refused at the first ISBN", "9787503717444\r\n9787111111112\r\n", false, kExitCompleted,
         "0/0/0/2"},
        {"only blank lines", "\r\n  \r\n\t\n", false, kExitCompleted, "0/0/0/0"},
        {"records file that cannot be created", "9787503717444\r\n", true, kExitFile, "0/0/0/1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts from an empty folder, as output left by one case, or the blocking directory,
        // would change the next.
        fs::remove_all(m_dir);
        fs::create_directories(m_dir);
        FakeCatalogue catalogue;
        // "[OK]ZERO" ends the run at once yet counts as completed. The blocked case expects
        // kExitFile despite this answer, so the file error must win.
        catalogue.AnswerIsbn("9787503717444", "[OK]ZERO");
        if (c.recordsFileBlocked) {
            fs::create_directory(m_dir / "books_ok.txt");
        }
        EXPECT_EQ(Run({"--service", catalogue.Host(), List(c.list)}), c.exitCode) << err;
        // The line breaks on both sides require the counters to stand alone on their line, with no
        // success rate before them.
        EXPECT_THAT(err, HasSubstr("\n" + c.counters + "\n"));
    }
}

// Covers three ways an answer can fall short: cut off in transit, complete but not a record, and a
// whole record followed by a fragment.
TEST_F(BatchEndToEnd, WritesOnlyWholeRecords) {
    FakeCatalogue catalogue;
    const std::string good = Record("2001 |aGood");
    test::ScriptedAnswer cut("[OK]" + good);
    cut.cutShort = true;  // the connection closes before the promised length
    catalogue.AnswerIsbn("9787503717444", cut);
    catalogue.AnswerIsbn("9787111111112", "[OK]<html><h1>Service Unavailable</h1></html>\r");
    // The second piece is only the first 40 bytes of a valid record. The whole one must be kept
    // and the fragment reported.
    catalogue.AnswerIsbn("9787300000007", "[OK]" + good + "\r" + good.substr(0, 40) + "\r");
    const fs::path list = List("9787503717444\r\n9787111111112\r\n9787300000007\r\n");

    EXPECT_EQ(Run({"--service", catalogue.Host(), "--failure-pause", "0", list}), kExitCompleted)
        << err;
    EXPECT_EQ(test::FileBytes(m_dir / "books_ok.txt"), good + "\r\n");
    // 9787300000007 is absent although part of its answer was refused: one good record makes the
    // book a success. Hence 1/1/2/3 below, a rate of 33.3%.
    EXPECT_EQ(test::FileBytes(m_dir / "books_not.txt"), "9787503717444\r\n9787111111112\r\n");
    // The cut answer is a failed request; the others hold a piece that is no
    // record.
    EXPECT_EQ(out,
              "------------------------->>>访问服务器失败！[10:20:30]\n"
              "9787111111112：------------------------------>>>数据格式错误！\n"
              "9787300000007：Good\n"
              "9787300000007：------------------------------>>>数据格式错误！\n");
    EXPECT_THAT(err, HasSubstr("成功率：33.3%  1/1/2/3"));
    EXPECT_EQ(catalogue.Targets().back(),
              "/VeRode.asp?fun=finish&code=wudcjt41_zwkz&n1=3&n2=1&n3=1");
}

TEST_F(BatchEndToEnd, EndlessHitsStopAtThePageCap) {
    FakeCatalogue catalogue;
    // The OPAC claims the largest 32-bit signed count of hits, so a loop bounded only by that
    // number would in practice not end.
    test::ManyHitsOpac opac(2147483647);
    const fs::path list = List("978-7-5600-1234-5\r\n");
    ASSERT_EQ(Run({"--service", catalogue.Host(), "--opac", opac.Host(), list}), kExitCompleted)
        << err;

    const int cap = DefaultSettings().maxHitPages;
    // Two requests come before the record pages, then one for each record up to the cap.
    EXPECT_EQ(opac.Targets().size(), static_cast<std::size_t>(2 + cap));
    const std::string record = marc::RecordBuilder(DefaultSettings().agencyName, [] {
                                   return kNow;
                               }).BookDataToBookMarc(text::Utf8ToGbk(test::kBookFieldLinesUtf8));
    std::string records;
    std::string log;
    // The fake serves the same book on each page, and repeated records within one search are kept,
    // so the expected file is one record written `cap` times.
    for (int i = 0; i < cap; ++i) {
        records += record + "\r\n";
        log += "978-7-5600-1234-5：图书馆编目实务\n";
    }
    EXPECT_EQ(test::FileBytes(m_dir / "books_ok.txt"), records);
    EXPECT_EQ(out, log + "978-7-5600-1234-5：------------------------------>>>命中过多，只取前" +
                       std::to_string(cap) + "条！\n");
    // One book found, `cap` records, no failure, one book listed: reaching the cap is a notice and
    // not a failed book.
    EXPECT_THAT(err, HasSubstr("1/" + std::to_string(cap) + "/0/1"));
}

// Reads what has reached the terminal side of a pseudo-terminal so far.
std::string ReadTerminal(int master) {
    std::string s;
    char buffer[4096];
    // The master end is non-blocking, so read returns -1 once nothing is waiting, or when the
    // other side has closed. Either ends the loop.
    for (ssize_t n; (n = ::read(master, buffer, sizeof buffer)) > 0;) {
        s.append(buffer, static_cast<std::size_t>(n));
    }
    return s;
}

// Runs `run` with a pseudo-terminal as the stream it is given; what the
// terminal showed.
std::string ShownOnTerminal(const std::function<void(std::FILE*)>& run) {
    int master = -1;
    int slave = -1;
    // Default terminal settings turn "\n" into "\r\n", so callers look for pieces of a line. If no
    // terminal can be opened the test is marked failed and `run` is not called.
    if (::openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
        ADD_FAILURE() << "no pseudo-terminal";
        return {};
    }
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    // The stream takes over the slave descriptor, so fclose closes it and no separate close is
    // needed.
    std::FILE* terminal = ::fdopen(slave, "w");
    // Nothing reads the master until `run` returns, so its output has to fit the terminal's
    // buffer; more would block the write.
    run(terminal);
    // Closing flushes what stdio still holds, so it must come before the read.
    std::fclose(terminal);
    const std::string shown = ReadTerminal(master);
    ::close(master);
    return shown;
}

TEST_F(BatchEndToEnd, TextFromOutsideCannotDriveTheTerminal) {
    // A title that would clear the screen and retitle the window, with a
    // start-of-heading inside: on a terminal it shows in caret form; in a
    // file it keeps its bytes. (A NUL makes no record: see the download run.)
    const std::string title = "Evil\x1B[2J\x1B]0;owned\x07 after\x01SOH"s;
    FakeCatalogue catalogue;
    catalogue.AnswerIsbn("9787503717444", "[OK]" + Record("2001 |a" + title) + "\r");
    const fs::path list = List("9787503717444\r\n");

    const std::string shown = ShownOnTerminal([&](std::FILE* terminal) {
        EXPECT_EQ(
            RunBatch({"--service", catalogue.Host(), list}, terminal, m_err, [] { return kNow; }),
            kExitCompleted);
    });
    EXPECT_EQ(shown.find('\x1B'), std::string::npos) << shown;
    EXPECT_EQ(shown.find('\x07'), std::string::npos) << shown;
    // Caret form is the byte with bit 0x40 flipped: 0x1B becomes "^[", 0x07 "^G" and 0x01 "^A".
    // The second "[" in "^[[2J" is the title's own.
    EXPECT_THAT(shown, HasSubstr("9787503717444：Evil^[[2J^[]0;owned^G after^ASOH"));

    // The same run with a plain file as its output: the title must come through unchanged.
    ASSERT_EQ(Run({"--service", catalogue.Host(), list}), kExitCompleted);
    EXPECT_EQ(out, "9787503717444：" + title + "\n");
}

TEST_F(BatchEndToEnd, AnAccountNameFromTheServiceCannotDriveTheTerminal) {
    FakeCatalogue catalogue;
    // The login answer holds the remaining count, the name and the expiry date, separated by bars.
    // Here the terminal is the error stream, where the account summary goes.
    catalogue.AnswerLogin("[OK]30|Evil\x1B[2J\x1B]0;owned\x07|2027-12-31");
    const fs::path list = List("");
    ::setenv("VERODE_PASSWORD", "s3cret", 1);
    const std::string shown = ShownOnTerminal([&](std::FILE* terminal) {
        EXPECT_EQ(RunBatch({"--service", catalogue.Host(), "--user", "reader", list}, m_out,
                           terminal, [] { return kNow; }),
                  kExitCompleted);
    });
    EXPECT_EQ(shown.find('\x1B'), std::string::npos) << shown;
    EXPECT_THAT(shown, HasSubstr("Evil^[[2J^[]0;owned^G"));
}

// Changes the first match only. A missing `from` fails the test here, so an altered fixture is
// noticed at its cause and not as a record mismatch later.
std::string Replaced(std::string text, std::string_view from, std::string_view to) {
    const size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// UTF-8 text as UTF-16LE bytes with their byte-order mark.
std::string Utf16Le(std::u16string_view text) {
    std::string out = "\xFF\xFE";
    // Characters beyond U+FFFF are already two units in the literal, so unit by unit is enough: 𡈼
    // is D844 DE3C and becomes the bytes 44 D8 3C DE.
    for (const char16_t unit : text) {
        out += static_cast<char>(unit & 0xFF);
        out += static_cast<char>(unit >> 8);
    }
    return out;
}

TEST_F(BatchEndToEnd, CharactersGbkLacksSurviveFromOpacPageToEveryRecordFile) {
    FakeCatalogue catalogue;  // holds nothing: the OPAC is asked
    std::map<std::string, std::string> pages = test::OneBookOpacPages();
    // Only the page of the book itself is exchanged; the search still leads to it through the
    // usual targets.
    for (auto& [target, page] : pages) {
        if (page == "marc_view_book.html") {
            page = "marc_view_rare_names.html";  // 𡈼䶮𠀀 in the title, 𡈼䶮 in 701 $a
        }
    }
    FakeOpac opac(pages);
    // A UTF-16 list, as Notepad saves it.
    const fs::path list = List(Utf16Le(u"978-7-5600-1234-5\r\n书号 𡈼\r\n"));

    ASSERT_EQ(Run({"--service", catalogue.Host(), "--opac", opac.Host(), "--also",
                   "iso2709,utf8,marcxml", list}),
              kExitCompleted)
        << err;

    // Makes the same two changes to the expected field lines that the rare-names page makes to the
    // book. They are then encoded with Utf8ToGb18030, as GBK has no codes for these characters.
    std::string lines = Replaced(std::string(test::kBookFieldLinesUtf8), "图书馆编目实务 |A",
                                 "图书馆编目实务𡈼䶮𠀀 |A");
    lines = Replaced(lines, "|a 张三 |A zhang san", "|a 王𡈼䶮 |A zhang san");
    const std::string record = marc::RecordBuilder(DefaultSettings().agencyName, [] {
                                   return kNow;
                               }).BookDataToBookMarc(text::Utf8ToGb18030(lines));
    // GB18030's sequences, not "?": 𡈼 95 35 DB 34, 䶮 FE 9F, 𠀀 95 32 82 36.
    EXPECT_NE(record.find("\x95\x35\xDB\x34\xFE\x9F\x95\x32\x82\x36"), std::string::npos);
    EXPECT_EQ(test::FileBytes(m_dir / "books_ok.txt"), record + "\r\n");
    EXPECT_EQ(out,
              "978-7-5600-1234-5：图书馆编目实务𡈼䶮𠀀\n"
              "书号 𡈼：------------------------------>>>ISBN错误！\n");
    // Failed lines from this UTF-16 list are written as UTF-8 with a byte-order mark, so the rare
    // character survives here too.
    EXPECT_EQ(test::FileBytes(m_dir / "books_not.txt"), "\xEF\xBB\xBF书号 𡈼\r\n");

    using marc::testutil::ReaderRun;
    // Outside MARC readers check the three extra forms, so a mistake shared by this program's own
    // writer and reader could not hide. Only the first file needs its encoding named.
    const ReaderRun gbk = marc::testutil::YazDumpIso2709(m_dir / "books_ok.mrc", "GB18030");
    const ReaderRun utf8 = marc::testutil::YazDumpIso2709(m_dir / "books_ok.utf8.mrc", "");
    const ReaderRun xml = marc::testutil::YazDumpMarcXml(m_dir / "books_ok.xml");
    for (const ReaderRun* read : {&gbk, &utf8, &xml}) {
        EXPECT_TRUE(read->clean()) << read->exitCode << read->err;
        EXPECT_EQ(marc::testutil::CountLeaders(read->out), 1) << read->out;
        EXPECT_THAT(read->out, HasSubstr("$a 图书馆编目实务𡈼䶮𠀀"));
        EXPECT_THAT(read->out, HasSubstr("$a 王𡈼䶮"));
    }
    const ReaderRun perl = marc::testutil::PerlReadMarcXml(m_dir / "books_ok.xml");
    EXPECT_TRUE(perl.clean()) << perl.err;
    EXPECT_EQ(perl.out, "图书馆编目实务𡈼䶮𠀀|\n");  // 701, not 700, holds the name
}

// An unknown form, a form given twice and an unknown list encoding are refused alike. The message
// must name the option at fault, and no records file may have been created.
TEST_F(BatchEndToEnd, RefusesUnknownFormsAndEncodings) {
    const fs::path list = List("9787503717444\n");
    const std::vector<std::vector<std::string>> refused = {
        {"--also", "pdf", list},
        {"--also", "utf8,utf8", list},
        {"--list-encoding", "latin1", list},
    };
    for (const auto& arguments : refused) {
        EXPECT_EQ(Run(arguments), kExitBadArguments) << arguments[1];
        EXPECT_THAT(err, HasSubstr(arguments[0])) << arguments[1];
        EXPECT_FALSE(fs::exists(m_dir / "books_ok.txt"));
    }
}

}  // namespace
}  // namespace verode::batch
