#pragma once

#include <string_view>
#include <vector>

namespace verode::run {

// The records of a record stream, where every record is followed by one CR.
// A piece with no bytes is no record (two CRs in a row, or an empty record),
// and bytes after the last CR still are one.
std::vector<std::string_view> SplitAtCarriageReturns(std::string_view stream);

// Whether `record` holds together as one ISO 2709 record: the length in its
// leader is its own length, its base address and directory agree with each
// other and with its data, no tag holds a separator, every field ends with a
// field terminator and the record with a record terminator; and it holds no
// CR, LF or NUL. Every record the run writes, from the service or built from
// OPAC pages, passes here first: a stream cut short or garbage after the
// success marker must not reach a catalogue as a record.
bool IsWellFormedRecord(std::string_view record);

}  // namespace verode::run
