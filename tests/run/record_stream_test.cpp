#include "run/record_stream.h"

#include <gtest/gtest.h>

namespace verode::run {
namespace {

TEST(SplitRecordStream, CutsAtEveryCrAndSkipsEmptyPieces) {
    using Pieces = std::vector<std::string_view>;
    struct Case {
        const char* name;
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
        EXPECT_EQ(SplitRecordStream(c.stream), c.records) << c.name;
    }
}

}  // namespace
}  // namespace verode::run
