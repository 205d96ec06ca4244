/*
 * Checks reading and writing of line files and the syncing of them to disk, with real files and
 * descriptors. The reader tests write bytes to a list, then compare the lines, their length as
 * stored and whether they were cut. The writer test goes on to files that cannot be opened or
 * filled. The DiskSync tests call Request, then Finish, and look at the error kept; one puts a
 * counting function in place of the real sync to see how requests are merged.
 */
#include "run/text_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>
#include <vector>

#include "file_bytes.h"
#include "list_folder_test.h"
#include "run/disk_sync.h"
#include "text/byte_string.h"

namespace verode::run {
namespace {

namespace fs = std::filesystem;

using TextFilesTest = test::ListFolderTest;

TEST_F(TextFilesTest, ReadsLinesUpToTheirFirstCrOrLf) {
    struct Case {
        const char* name;
        std::string_view bytes;
        std::vector<std::string> lines;
    };
    // A line ends at LF, and its text ends at the first CR before that, so a CR alone loses the
    // rest. A mark is taken off at the start of the file but kept on a later line. The literals
    // are split because a hex escape would swallow the digits of 978.
    const Case cases[] = {
        {"CR LF lines", "a\r\nb\r\n", {"a", "b"}},
        {"LF lines, last without LF", "a\nb", {"a", "b"}},
        {"bytes after a CR are dropped", "a\rjunk\nb", {"a", "b"}},
        {"a lone CR does not end the line", "a\rb\rc", {"a"}},
        {"empty lines are lines", "\n\r\n\n", {"", "", ""}},
        {"empty file", "", {}},
        {"byte-order mark before the first line",
         "\xEF\xBB\xBF"
         "978\r\n\xEF\xBB\xBF"
         "x",
         {"978",
          "\xEF\xBB\xBF"
          "x"}},
    };
    for (const Case& c : cases) {
        LineReader reader(Write(c.bytes));
        std::vector<std::string> lines;
        for (std::string line; reader.ReadLine(line);) {
            lines.push_back(line);
        }
        EXPECT_EQ(lines, c.lines) << c.name;
        EXPECT_TRUE(reader.Close()) << c.name;
    }
}

TEST_F(TextFilesTest, ALineLongerThanTheLimitIsCutShortAndMeasured) {
    constexpr std::size_t kMax = LineReader::kMaxLineBytes;
    // Works for ASCII alone: each character gets a zero byte, before it in big-endian order and
    // after it in little-endian.
    const auto utf16 = [](std::string_view ascii, bool bigEndian) {
        std::string out;
        for (const char c : ascii) {
            out += bigEndian ? std::string{'\0', c} : std::string{c, '\0'};
        }
        return out;
    };
    const std::string x(kMax, 'x');
    struct Case {
        const char* name;
        ListForm form;
        std::string text;     // the first line's text; the line ends in CR LF
        std::string line;     // trimmed, as read
        // For the UTF-16 lists too this is expected with one byte per ASCII letter, not in UTF-16.
        std::string inList;   // trimmed, as the not-found file takes it
        // Counts the line as stored, with leading blanks and the part that was cut away, but
        // without the byte-order mark, the CR and what follows it.
        std::uint64_t bytes;  // its length in the list
        bool cutShort;
    };
    // The limit is in stored bytes, and a character that crosses it is dropped whole. With
    // x.substr(1), kMax - 1 bytes are taken; a GBK pair makes kMax + 1, so its first byte would
    // fit but is left out as well. In UTF-16 the limit is kMax / 2 units. Leading blanks do not
    // use up the room for text: after kMax + 904 of them abc is still read, yet the line counts as
    // cut short at kMax + 907 bytes.
    const Case cases[] = {
        {"at the limit", ListForm::Gbk, x, x, x, kMax, false},
        {"one byte over", ListForm::Gbk, x + "y", x, x, kMax + 1, true},
        {"a GBK pair across the limit", ListForm::Gbk, x.substr(1) + "\xD6\xD0", x.substr(1),
         x.substr(1), kMax + 1, true},
        {"a four-byte character across the limit", ListForm::Gbk, x.substr(2) + "\x95\x32\x82\x36",
         x.substr(2), x.substr(2), kMax + 2, true},
        {"a UTF-8 character across the limit", ListForm::Utf8, x.substr(1) + "\xE4\xB8\xAD",
         x.substr(1), x.substr(1), kMax + 2, true},
        {"a UTF-8 mark is no part of the line", ListForm::Utf8, "\xEF\xBB\xBF" + x, x, x, kMax,
         false},
        {"bytes after the CR do not count", ListForm::Gbk, "978\r" + x + x, "978", "978", 3, false},
        {"blanks that lead past the limit give way to the text", ListForm::Gbk,
         std::string(kMax + 904, ' ') + "abc", "abc", "abc", kMax + 907, true},
        {"a long line of blanks stays blank", ListForm::Gbk, std::string(kMax + 904, ' '), "", "",
         kMax + 904, true},
        {"UTF-16 at the limit", ListForm::Utf16Le, utf16(x.substr(kMax / 2), false),
         x.substr(kMax / 2), x.substr(kMax / 2), kMax, false},
        {"UTF-16 one unit over", ListForm::Utf16Le, utf16(x.substr(kMax / 2 - 1), false),
         x.substr(kMax / 2), x.substr(kMax / 2), kMax + 2, true},
        {"UTF-16, blanks that lead past the limit give way to the text", ListForm::Utf16Le,
         utf16(std::string(kMax, ' ') + "abc", false), "abc", "abc", 2 * kMax + 6, true},
        {"UTF-16, a surrogate pair across the limit", ListForm::Utf16Be,
         utf16(x.substr(kMax / 2 + 1), true) + std::string("\xD8\x40\xDC\x00", 4),
         x.substr(kMax / 2 + 1), x.substr(kMax / 2 + 1), kMax + 2, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const bool wide = c.form == ListForm::Utf16Le || c.form == ListForm::Utf16Be;
        // The line end and the next line must be in the list's own form, or a UTF-16 reader would
        // not find where the long line stops.
        const std::string lineEnd = wide ? utf16("\r\n", c.form == ListForm::Utf16Be) : "\r\n";
        const std::string next = wide ? utf16("978", c.form == ListForm::Utf16Be) : "978";
        LineReader reader(Write(c.text + lineEnd + next + lineEnd), c.form);
        std::string line;
        ASSERT_TRUE(reader.ReadLine(line));
        const std::string trimmed = text::trim(line);
        EXPECT_EQ(trimmed, c.line);
        EXPECT_EQ(reader.InListEncoding(trimmed), c.inList);
        EXPECT_EQ(reader.lineBytes(), c.bytes);
        EXPECT_EQ(reader.cutShort(), c.cutShort);
        // The line after it is read whole.
        ASSERT_TRUE(reader.ReadLine(line));
        EXPECT_EQ(line, "978");
        // Length and cut mark belong to the line read last: 3 bytes here, or 6 in UTF-16, with
        // nothing left over from the long line.
        EXPECT_EQ(reader.lineBytes(), next.size());
        EXPECT_FALSE(reader.cutShort());
        // The last line end closes its line and does not open an empty one.
        EXPECT_FALSE(reader.ReadLine(line));
        EXPECT_TRUE(reader.Close());
    }
}

TEST_F(TextFilesTest, WritesCrLfLinesAndReportsFailures) {
    const fs::path path = m_dir / "out.txt";
    {
        LineWriter writer(path.string());
        writer.WriteLine("one");
        writer.WriteLine("");
        writer.WriteLine("\xD6\xD0");
        writer.Commit();
        EXPECT_TRUE(writer.Close());
    }
    EXPECT_EQ(verode::test::FileBytes(path), "one\r\n\r\n\xD6\xD0\r\n");

    LineWriter missingFolder((m_dir / "no/such/folder.txt").string());
    // A file that cannot be opened shows at once through failed, without an exception.
    EXPECT_TRUE(missingFolder.failed());
    EXPECT_NE(missingFolder.error().find("No such file"), std::string::npos)
        << missingFolder.error();

    // This device opens normally but refuses each write for lack of space, so the failure can show
    // only once the buffer is written out.
    LineWriter full("/dev/full");
    ASSERT_FALSE(full.failed());
    full.WriteLine(std::string(1 << 16, 'x'));  // more than the buffer holds
    full.Commit();
    EXPECT_FALSE(full.Close());
    EXPECT_NE(full.error().find("No space left"), std::string::npos) << full.error();

    LineReader missing((m_dir / "missing.txt").string());
    std::string line;
    EXPECT_FALSE(missing.ReadLine(line));
    // ReadLine returns false here as it does at the end of a list; failed tells the two apart.
    EXPECT_TRUE(missing.failed());
    EXPECT_FALSE(FileExists((m_dir / "missing.txt").string()));
    EXPECT_FALSE(FileExists(m_dir.string()));
}

}  // namespace
}  // namespace verode::run

namespace verode::run {
namespace {

TEST(DiskSync, ReportsTheFirstFailedSyncAndAcceptsUnsyncableFiles) {
    struct Case {
        const char* name;
        int fd;
        int error;
    };
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    // The system refuses to sync a pipe, and DiskSync must take that as success. The other case
    // relies on descriptor 9999 not being open in the test process.
    const Case cases[] = {
        {"a pipe cannot be synced, which is no failure", pipeEnds[1], 0},
        {"a descriptor that is no file", 9999, EBADF},
    };
    for (const Case& c : cases) {
        DiskSync sync(c.fd);
        sync.Request();
        sync.Request();
        EXPECT_EQ(sync.Finish(), c.error) << c.name;
        // The error is still there after Finish has returned it.
        EXPECT_EQ(sync.Error(), c.error) << c.name;
    }
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
}

// When each sync began, for the test below; one test at a time uses it.
std::vector<std::chrono::steady_clock::time_point> g_syncStarts;
std::mutex g_syncStartsLock;

// Leaves the descriptor alone, so the 9999 given below never reaches the system and cannot fail.
// The lock keeps the list whole should a sync run on another thread than the test.
int CountedSync(int) {
    const std::lock_guard hold(g_syncStartsLock);
    g_syncStarts.push_back(std::chrono::steady_clock::now());
    return 0;
}

TEST(DiskSync, SyncsAtMostEveryGapAndOnceMoreAfterTheLastRequest) {
    // The list is global, so a repeated run in the same process would otherwise find the old
    // times.
    g_syncStarts.clear();
    DiskSync sync(9999, CountedSync);
    const auto start = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point lastRequest;
    while (std::chrono::steady_clock::now() - start < 4 * DiskSync::kLeastGap) {
        // Taken before the request, so a sync that the request sets off at once cannot seem to
        // have begun earlier than it.
        lastRequest = std::chrono::steady_clock::now();
        sync.Request();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(sync.Finish(), 0);

    const std::lock_guard hold(g_syncStartsLock);
    // Must end the test on failure, since back below needs a list that is not empty.
    ASSERT_GE(g_syncStarts.size(), 2u);
    // Hundreds of requests, a few syncs: none closer to the one before than
    // the gap, but the one that finishing asks for.
    for (std::size_t i = 1; i + 1 < g_syncStarts.size(); ++i) {
        EXPECT_GE(g_syncStarts[i] - g_syncStarts[i - 1], DiskSync::kLeastGap) << i;
    }
    // Finishing does not wait out the gap: the last line is on the disk too.
    EXPECT_GE(g_syncStarts.back(), lastRequest);
}

TEST(DiskSync, StopsWithoutARequest) {
    DiskSync sync(9999);
    // A sync of this descriptor would report EBADF, so 0 shows that none was tried.
    EXPECT_EQ(sync.Finish(), 0);
}

}  // namespace
}  // namespace verode::run
