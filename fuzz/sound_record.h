#pragma once

// The demand every fuzz target makes of a record the builder gave back: its
// leader and directory agree with its bytes, it holds no line break, and the
// title reader reads it without leaving it. Aborts otherwise.

#include <cstdio>
#include <cstdlib>
#include <string>

#include "iso2709_reader.h"
#include "marc/title_reader.h"

inline void RequireSoundRecord(const std::string& record) {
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
