#pragma once

// The demand every fuzz target makes of the builder: from any field lines it
// gives nothing (a record too large for ISO 2709) or a record whose leader and
// directory agree with its bytes, that holds no line break, and that the title
// reader reads without leaving it. Aborts otherwise.

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "iso2709_reader.h"
#include "marc/record_builder.h"
#include "marc/title_reader.h"

inline void RequireSoundRecord(std::string_view lines) {
    verode::marc::RecordBuilder builder(
        "AGENCY", [] { return verode::marc::LocalDateTime{2026, 1, 2, 3, 4, 5}; });
    const std::string record = builder.BookDataToBookMarc(lines);
    if (record.empty()) {
        return;
    }
    const auto read = verode::marc::testutil::ReadIso2709(record);
    if (!read.problems.empty()) {
        std::fprintf(stderr, "unsound record: %s\n", read.problems.front().c_str());
        std::abort();
    }
    if (record.find_first_of("\r\n") != std::string::npos) {
        std::fprintf(stderr, "line break inside a record\n");
        std::abort();
    }
    verode::marc::GetMarcTitle(record);
}
