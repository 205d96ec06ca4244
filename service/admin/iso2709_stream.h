#pragma once

// Reading ISO 2709 files for import: either the standard stream, records back
// to back, or the tool's own records files, one record a line with CR LF or
// LF after each. Both are cut at record terminators; line ends between
// records are passed over.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace verode::service {

struct StreamPiece {
    size_t number = 0;  // 1-based, in file order
    size_t offset = 0;  // of its first byte in the file
    std::string_view bytes;
    // false only for the bytes after the last record terminator or line end
    bool terminated = false;
    // Why the conversion gave up on the record (ASCII), for import to report
    // as it skips it; empty for a piece import judges by its bytes.
    std::string_view refusal;
};

// A piece held apart from the file it was cut from (converted, say).
struct RecordPiece {
    size_t number = 0;
    size_t offset = 0;
    std::string bytes;
    bool terminated = false;
    std::string refusal;
    StreamPiece View() const { return StreamPiece{number, offset, bytes, terminated, refusal}; }
};

// The pieces of `data`, each cut after a record terminator (or at a line end
// within a record whose leader does not give its length).
std::vector<StreamPiece> SplitAtRecordTerminators(std::string_view data);

// Why `record` is no sound ISO 2709 record (leader, directory, field and
// record terminators, lengths that agree), or nothing when it is.
std::optional<std::string> FindLayoutDamage(std::string_view record);
// The same, and no CR or LF byte, which would cut the record in two on its
// way to the client.
std::optional<std::string> FindRecordDamage(std::string_view record);

// The entries of the directory of a record FindLayoutDamage passed.
size_t FieldCount(std::string_view record);

// The data of every subfield `code` of every field `tag`, in record order.
// Only for records that FindRecordDamage passed.
std::vector<std::string> SubfieldValues(std::string_view record, std::string_view tag, char code);

}  // namespace verode::service
