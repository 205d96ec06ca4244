// Records built from real catalogue data, checked by readers that share no
// code with the builder: our strict test reader and yaz-marcdump.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "file_bytes.h"
#include "iso2709_reader.h"
#include "marc/record_builder.h"
#include "marc/subfield_order.h"
#include "marc/title_reader.h"

namespace verode::marc {
namespace {

namespace fs = std::filesystem;

const fs::path kFixtures = fs::path(VERODE_FIXTURES_DIR) / "marc";

// Name and clock are fixed because both end up in the record, in fields 801 and 001; with a live
// clock the comparison with the stored cnmarc-01.mrc could not hold.
RecordBuilder FixedBuilder() {
    return RecordBuilder("\xB2\xE2\xCA\xD4\xB5\xA5\xCE\xBB",  // 测试单位
                         [] { return LocalDateTime{2026, 3, 5, 9, 7, 2}; });
}

std::vector<fs::path> SampleLines() {
    std::vector<fs::path> paths;
    for (const auto& entry : fs::directory_iterator(kFixtures)) {
        if (entry.path().extension() == ".lines") {
            paths.push_back(entry.path());
        }
    }
    // directory_iterator promises no order; a sorted list makes the stream and the failure
    // messages come out alike on each run.
    std::sort(paths.begin(), paths.end());
    return paths;
}

// Field lines of the odd shapes the builder must still turn into sound records.
const char* const kOddLines[] = {
    "",
    "2001 |aT||fA",
    "2001 |aT| 01rest",
    "215|a",
    "215",
    "003  http://id|x",
    "2001 |aTi\rtle|fA\nB\r\n300  |aNote\n\rNote",
    "005  2019\r\n005  ",
    "606 0|x\xD6\xD0\xB9\xFA|xZ|xz|x,|x |x",
    "||||",
    "2",
};

TEST(BuiltRecords, SampleRecordsAreSoundAndKeepTheirTitle) {
    const auto paths = SampleLines();
    // Guards against an empty or incomplete fixture directory, over which the loop below would
    // pass with little or nothing tested.
    ASSERT_EQ(paths.size(), 10u);
    RecordBuilder builder = FixedBuilder();
    for (const fs::path& path : paths) {
        const std::string record = builder.BookDataToBookMarc(test::FileBytes(path));
        const testutil::ReadRecord read = testutil::ReadIso2709(record);
        // The message is built only on failure, so front() is not reached with an empty list of
        // problems.
        EXPECT_TRUE(read.problems.empty()) << path << ": " << read.problems.front();
        std::string title = test::FileBytes(fs::path(path).replace_extension(".title"));
        EXPECT_EQ(GetMarcTitle(record), title) << path;

        std::string previousTag;
        for (const testutil::Field& field : read.fields) {
            EXPECT_LE(previousTag, field.tag) << path;
            previousTag = field.tag;
            EXPECT_TRUE(field.tag == "001" || field.tag == "801" || field.tag > "001")
                << path << " " << field.tag;
            // Above 800 two tags may appear: 856 from the source and the 801 that the builder
            // writes itself.
            EXPECT_FALSE(field.tag > "800" && field.tag != "801" && field.tag != "856")
                << path << " " << field.tag;
            // Subfields stand in ascending order code.
            std::string previousOrder;
            size_t at = field.content.find('\x1F');
            while (at != std::string::npos && field.tag >= "010") {
                // The byte after the delimiter is the subfield code. The search below goes on one
                // byte past the delimiter, or it would find the same one again.
                const std::string order =
                    GetMarcSubFieldOrder(field.tag, field.content.substr(at + 1, 1));
                EXPECT_LE(previousOrder, order) << path << " " << field.tag;
                previousOrder = order;
                at = field.content.find('\x1F', at + 1);
            }
        }
        EXPECT_EQ(std::count_if(read.fields.begin(), read.fields.end(),
                                [](const testutil::Field& f) { return f.tag == "801"; }),
                  1)
            << path;
    }
}

TEST(BuiltRecords, MatchTheStoredExpectedRecord) {
    // Checked by hand against the source record; any change to ordering,
    // trimming or layout shows up here byte for byte.
    const std::string record =
        FixedBuilder().BookDataToBookMarc(test::FileBytes(kFixtures / "cnmarc-01.lines"));
    EXPECT_EQ(record, test::FileBytes(kFixtures / "cnmarc-01.mrc"));
}

TEST(BuiltRecords, YazReadsEveryRecordWithoutWarning) {
    RecordBuilder builder = FixedBuilder();
    std::string stream;
    size_t count = 0;
    for (const fs::path& path : SampleLines()) {
        stream += builder.BookDataToBookMarc(test::FileBytes(path));
        ++count;
    }
    // The odd lines go through the strict reader here before they join the stream; the sample
    // records had that check in the first test.
    for (const char* lines : kOddLines) {
        const std::string record = builder.BookDataToBookMarc(lines);
        const testutil::ReadRecord read = testutil::ReadIso2709(record);
        EXPECT_TRUE(read.problems.empty()) << ::testing::PrintToString(std::string(lines));
        stream += record;
        ++count;
    }
    // The process id keeps test runs that overlap in time from writing the same file.
    const fs::path file =
        fs::temp_directory_path() / ("verode-built-" + std::to_string(::getpid()) + ".mrc");
    {
        // The inner block closes the stream, so the bytes are written out before yaz-marcdump
        // opens the file.
        std::ofstream out(file, std::ios::binary);
        out << stream;
    }
    // Standard error is joined to standard output, so that warnings land in the text searched
    // below.
    const std::string command = "yaz-marcdump -i marc -o line '" + file.string() + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string output;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
        output.append(buffer, n);
    }
    // pclose waits for the command and gives its wait status. A shell that does not find the
    // program exits with 127, which fails the assertion below as well.
    const int status = ::pclose(pipe);
    fs::remove(file);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << output;

    size_t leaders = 0;
    std::istringstream lines(output);
    for (std::string line; std::getline(lines, line);) {
        EXPECT_FALSE(line.starts_with("(") || line.starts_with("<!--")) << line;
        // Adds one for each 24-byte line that has the builder's fixed leader bytes from offset 5.
        // The total must equal the number of records sent, so a record that was lost or run into
        // its neighbour shows up even if the command exits with 0.
        leaders += line.size() == 24 && line.substr(5, 7) == "nam0 22";
    }
    EXPECT_EQ(leaders, count) << output;
}

}  // namespace
}  // namespace verode::marc
