#include "run/text_files.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "list_folder_test.h"
#include "run/disk_sync.h"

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
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    EXPECT_EQ(bytes.str(), "one\r\n\r\n\xD6\xD0\r\n");

    LineWriter missingFolder((m_dir / "no/such/folder.txt").string());
    EXPECT_TRUE(missingFolder.failed());
    EXPECT_NE(missingFolder.error().find("No such file"), std::string::npos)
        << missingFolder.error();

    LineWriter full("/dev/full");
    ASSERT_FALSE(full.failed());
    full.WriteLine(std::string(1 << 16, 'x'));  // more than the buffer holds
    full.Commit();
    EXPECT_FALSE(full.Close());
    EXPECT_NE(full.error().find("No space left"), std::string::npos) << full.error();

    LineReader missing((m_dir / "missing.txt").string());
    std::string line;
    EXPECT_FALSE(missing.ReadLine(line));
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
    const Case cases[] = {
        {"a pipe cannot be synced, which is no failure", pipeEnds[1], 0},
        {"a descriptor that is no file", 9999, EBADF},
    };
    for (const Case& c : cases) {
        DiskSync sync(c.fd);
        sync.Request();
        sync.Request();
        EXPECT_EQ(sync.Finish(), c.error) << c.name;
        EXPECT_EQ(sync.Error(), c.error) << c.name;
    }
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
}

TEST(DiskSync, StopsWithoutARequest) {
    DiskSync sync(9999);
    EXPECT_EQ(sync.Finish(), 0);
}

}  // namespace
}  // namespace verode::run
