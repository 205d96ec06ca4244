// Any field lines: the builder gives either nothing (a record too large for
// ISO 2709) or a record whose leader and directory agree with its bytes, and
// the title reader reads it without leaving it.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "iso2709_reader.h"
#include "marc/record_builder.h"
#include "marc/title_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view lines(reinterpret_cast<const char*>(data), size);
    verode::marc::RecordBuilder builder("AGENCY",
                                        [] { return verode::marc::LocalDateTime{2026, 1, 2, 3, 4, 5}; });
    const std::string record = builder.BookDataToBookMarc(lines);
    if (record.empty()) {
        return 0;
    }
    const auto read = verode::marc::testutil::ReadIso2709(record);
    if (!read.problems.empty()) {
        std::fprintf(stderr, "unsound record: %s\n", read.problems.front().c_str());
        std::abort();
    }
    if (record.find_first_of("\r\n") != std::string::npos) {
        std::abort();
    }
    verode::marc::GetMarcTitle(record);
    return 0;
}
