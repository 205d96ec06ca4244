#include "run/record_stream.h"

#include <cstddef>
#include <optional>

#include "marc/separators.h"

namespace verode::run {

namespace {

constexpr std::size_t kLeaderLength = 24;
constexpr std::size_t kEntryLength = 12;

// A number written as exactly `digits` ASCII digits, as leader and directory
// hold them; nothing for any other byte.
std::optional<std::size_t> ReadDigits(std::string_view record, std::size_t at, std::size_t digits) {
    std::size_t value = 0;
    for (const char c : record.substr(at, digits)) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<std::size_t>(c - '0');
    }
    return value;
}

}  // namespace

std::vector<std::string_view> SplitRecordStream(std::string_view stream) {
    std::vector<std::string_view> records;
    while (!stream.empty()) {
        const size_t end = stream.find('\r');
        const std::string_view piece = stream.substr(0, end);
        if (!piece.empty()) {
            records.push_back(piece);
        }
        stream.remove_prefix(end == std::string_view::npos ? stream.size() : end + 1);
    }
    return records;
}

bool IsWellFormedRecord(std::string_view record) {
    if (record.size() <= kLeaderLength || record.back() != marc::kRecordTerminator) {
        return false;
    }
    // The directory is read as ISO 2709's usual entries (a length of four
    // digits, a start of five), and so do the readers the extra record files
    // are written by: a leader that says otherwise would be cut to nothing.
    if (record.substr(20, 2) != "45") {
        return false;
    }
    // A line break would split the record in the one-a-line records file, and
    // a NUL ends a field for the writers of the extra forms.
    if (record.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
        return false;
    }
    const std::optional<std::size_t> length = ReadDigits(record, 0, 5);
    const std::optional<std::size_t> base = ReadDigits(record, 12, 5);
    if (!length || *length != record.size() || !base || *base <= kLeaderLength ||
        *base >= record.size() || (*base - kLeaderLength - 1) % kEntryLength != 0 ||
        record[*base - 1] != marc::kFieldTerminator) {
        return false;
    }
    // The data area runs from the base address up to the record terminator.
    const std::size_t dataLength = record.size() - 1 - *base;
    for (std::size_t entry = kLeaderLength; entry + 1 < *base; entry += kEntryLength) {
        const std::optional<std::size_t> fieldLength = ReadDigits(record, entry + 3, 4);
        const std::optional<std::size_t> start = ReadDigits(record, entry + 7, 5);
        if (!fieldLength || !start || *fieldLength == 0 || *start + *fieldLength > dataLength ||
            record[*base + *start + *fieldLength - 1] != marc::kFieldTerminator) {
            return false;
        }
    }
    return true;
}

}  // namespace verode::run
