#pragma once

#include <string_view>
#include <vector>

namespace verode::run {

// The records of a record stream, where every record is followed by one CR.
// A piece with no bytes is no record (two CRs in a row, or an empty record),
// and bytes after the last CR still are one.
std::vector<std::string_view> SplitRecordStream(std::string_view stream);

}  // namespace verode::run
