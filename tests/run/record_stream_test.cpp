/*
 * Checks the two steps that turn a stream into records: cutting it at carriage returns, and
 * judging whether one piece is a whole ISO 2709 record. The accepted records are stored samples
 * and freshly built ones. The refused ones are mostly copies of a single good record with one spot
 * damaged, so that a refusal can be put down to that spot.
 */
#include "run/record_stream.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "file_bytes.h"
#include "marc/record_builder.h"

namespace verode::run {
namespace {

TEST(SplitAtCarriageReturns, CutsAtEveryCrAndSkipsEmptyPieces) {
    using Pieces = std::vector<std::string_view>;
    struct Case {
        const char* name;
        // The pieces are views into this text, which must outlive them; string literals do.
        std::string_view stream;
        Pieces records;
    };
    const Case cases[] = {
        {"one record", "A\x1D\r", {"A\x1D"}},
        {"three records", "A\rB\rC\r", {"A", "B", "C"}},
        {"empty stream", "", {}},
        {"only a CR", "\r", {}},
        {"two CRs in a row", "A\r\rB\r", {"A", "B"}},
        {"last piece without its CR", "A\rB", {"A", "B"}},
        {"no CR at all", "A", {"A"}},
        {"LF is record data", "A\nB\r", {"A\nB"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SplitAtCarriageReturns(c.stream), c.records) << c.name;
    }
}

TEST(IsWellFormedRecord, TakesRealAndBuiltRecords) {
    // The CNMARC samples as the service serves them, one after the other.
    const std::string samples = verode::test::FixtureBytes("service/cnmarc-samples.iso");
    ASSERT_FALSE(samples.empty());
    int count = 0;
    for (std::size_t at = 0; at < samples.size();) {
        const std::size_t end = samples.find('\x1D', at);
        // Must end the test, not just note a failure: npos + 1 wraps to 0, and the loop would
        // start over at the first sample.
        ASSERT_NE(end, std::string::npos);
        EXPECT_TRUE(IsWellFormedRecord(std::string_view(samples).substr(at, end + 1 - at)))
            << "sample " << count;
        at = end + 1;
        ++count;
    }
    EXPECT_EQ(count, 10);
    EXPECT_TRUE(IsWellFormedRecord(verode::test::FixtureBytes("marc/cnmarc-01.mrc")));
    marc::RecordBuilder builder("T", [] { return marc::LocalDateTime{2026, 1, 2, 3, 4, 5}; });
    EXPECT_TRUE(IsWellFormedRecord(builder.BookDataToBookMarc("2001 |aTitle|fAuthor\r\n")));
    EXPECT_TRUE(IsWellFormedRecord(builder.BookDataToBookMarc("")));
}

TEST(IsWellFormedRecord, RefusesDamagedRecords) {
    marc::RecordBuilder builder("T", [] { return marc::LocalDateTime{2026, 1, 2, 3, 4, 5}; });
    const std::string good = builder.BookDataToBookMarc("2001 |aTitle|fAuthor\r\n");
    ASSERT_TRUE(IsWellFormedRecord(good));
    // Leader positions 12 to 16 give the base address, where the field data begins. The byte
    // before it, at base - 1, is the terminator that closes the directory.
    const std::size_t base = std::stoul(good.substr(12, 5));
    const auto with = [&](std::size_t at, char byte) {
        std::string r = good;
        r[at] = byte;
        return r;
    };
    struct Case {
        const char* name;
        std::string record;
    };
    // The leader takes 24 bytes, and a directory entry is a tag of 3, a length of 4 and a start of
    // 5 digits. So 24 + 3 is the first length digit and 24 + 7 + 4 the last start digit of the
    // first entry. The literal record states its true length, 24 + 1 + 5 + 1 = 31, which leaves
    // its base of 17, inside the leader, to be refused.
    const Case cases[] = {
        {"garbage", "<html>502 Bad Gateway</html>"},
        {"cut short", good.substr(0, good.size() - 7)},
        {"cut inside the leader", good.substr(0, 20)},
        {"bytes after the record terminator", good + "x\x1D"},
        {"no record terminator", with(good.size() - 1, 'x')},
        {"leader length one short", with(4, static_cast<char>(good[4] - 1))},
        {"leader length not digits", with(2, 'a')},
        {"base address inside the leader",
         "00031nam0 2200017   450 \x1E"
         "12345\x1D"},
        {"base address past the end", with(12, '9')},
        {"base address off by one", with(16, static_cast<char>(good[16] + 1))},
        {"directory not ended by a field terminator", with(base - 1, ' ')},
        {"field reaching past the data", with(24 + 3, '9')},
        {"field start not digits", with(24 + 7 + 4, 'x')},
        {"field not ended by a field terminator", with(good.size() - 2, 'x')},
        {"field terminator in a tag", with(24 + 1, '\x1E')},
        {"line feed in a field", with(good.size() - 3, '\n')},
    };
    for (const Case& c : cases) {
        EXPECT_FALSE(IsWellFormedRecord(c.record)) << c.name;
    }
}

}  // namespace
}  // namespace verode::run
