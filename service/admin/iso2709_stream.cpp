#include "admin/iso2709_stream.h"

#include <algorithm>

#include "marc/separators.h"

namespace verode::service {

namespace {

constexpr size_t kLeaderLength = 24;
constexpr size_t kEntryLength = 12;
constexpr char kSeparators[] = {marc::kSubfieldDelimiter, marc::kFieldTerminator,
                                marc::kRecordTerminator, '\0'};

bool IsLineEnd(char c) {
    return c == '\r' || c == '\n';
}

// `width` decimal digits at `at`, or nothing.
std::optional<size_t> ReadNumber(std::string_view s, size_t at, size_t width) {
    if (at + width > s.size()) {
        return std::nullopt;
    }
    size_t value = 0;
    for (size_t i = at; i < at + width; ++i) {
        if (s[i] < '0' || s[i] > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<size_t>(s[i] - '0');
    }
    return value;
}

struct Entry {
    std::string_view tag;
    size_t length = 0;
    size_t start = 0;
};

}  // namespace

std::vector<StreamPiece> SplitRecordStream(std::string_view data) {
    std::vector<StreamPiece> pieces;
    size_t at = 0;
    while (true) {
        while (at < data.size() && IsLineEnd(data[at])) {
            ++at;
        }
        if (at >= data.size()) {
            break;
        }
        const size_t end = data.find(marc::kRecordTerminator, at);
        bool terminated = end != std::string_view::npos;
        size_t stop = terminated ? end + 1 : data.size();
        // In a file of one record a line, a record cut short would reach to
        // the next record's terminator and take that sound record with it.
        // A line end inside a piece whose leader does not give its length
        // ends it there; a record of the length its leader gives is left
        // whole, to be judged as it is.
        const std::string_view piece = data.substr(at, stop - at);
        const size_t lineEnd = piece.find_first_of("\r\n");
        if (lineEnd != std::string_view::npos && ReadNumber(piece, 0, 5) != piece.size()) {
            stop = at + lineEnd;
            terminated = true;
        }
        pieces.push_back(
            StreamPiece{pieces.size() + 1, at, data.substr(at, stop - at), terminated, {}});
        at = stop;
    }
    return pieces;
}

std::optional<std::string> FindLayoutDamage(std::string_view record) {
    if (record.size() < kLeaderLength + 2) {
        return "shorter than a leader and a directory";
    }
    if (record.back() != marc::kRecordTerminator) {
        return "no record terminator";
    }
    const auto length = ReadNumber(record, 0, 5);
    if (!length) {
        return "record length in the leader is not five digits";
    }
    if (*length != record.size()) {
        return "record length in the leader is " + std::to_string(*length) + ", the record has " +
               std::to_string(record.size()) + " bytes";
    }
    if (record.substr(20, 2) != "45") {
        return "directory entries are not laid out 4/5 (leader bytes 21-22)";
    }
    const auto base = ReadNumber(record, 12, 5);
    if (!base || *base < kLeaderLength + 1 || *base >= record.size()) {
        return "base address of data is missing or out of range";
    }
    if (record[*base - 1] != marc::kFieldTerminator ||
        (*base - 1 - kLeaderLength) % kEntryLength != 0) {
        return "directory does not end at the base address";
    }
    const size_t dataEnd = record.size() - 1;
    for (size_t at = kLeaderLength; at < *base - 1; at += kEntryLength) {
        const auto fieldLength = ReadNumber(record, at + 3, 4);
        const auto start = ReadNumber(record, at + 7, 5);
        // A separator in a tag would end the directory early for readers
        // that look for the first field terminator.
        const std::string_view tag = record.substr(at, 3);
        if (!fieldLength || !start || *fieldLength == 0 ||
            tag.find_first_of(kSeparators) != std::string_view::npos) {
            return "directory entry at byte " + std::to_string(at + 1) + " is malformed";
        }
        const size_t first = *base + *start;
        if (first + *fieldLength > dataEnd ||
            record[first + *fieldLength - 1] != marc::kFieldTerminator) {
            return "field " + std::string(record.substr(at, 3)) +
                   " lies outside the data or lacks its terminator";
        }
    }
    return std::nullopt;
}

std::optional<std::string> FindRecordDamage(std::string_view record) {
    if (auto damage = FindLayoutDamage(record)) {
        return damage;
    }
    if (std::any_of(record.begin(), record.end(), IsLineEnd)) {
        // The client cuts an answer into records at CR bytes and writes one
        // record a line: such a record would reach it in pieces.
        return "holds a CR or LF byte";
    }
    return std::nullopt;
}

size_t FieldCount(std::string_view record) {
    return (ReadNumber(record, 12, 5).value_or(kLeaderLength + 1) - kLeaderLength - 1) /
           kEntryLength;
}

std::vector<std::string> SubfieldValues(std::string_view record, std::string_view tag, char code) {
    std::vector<std::string> values;
    const auto base = ReadNumber(record, 12, 5);
    if (!base) {
        return values;
    }
    for (size_t at = kLeaderLength; at + kEntryLength < *base; at += kEntryLength) {
        if (record.substr(at, 3) != tag) {
            continue;
        }
        const auto fieldLength = ReadNumber(record, at + 3, 4);
        const auto start = ReadNumber(record, at + 7, 5);
        if (!fieldLength || !start || *base + *start + *fieldLength > record.size()) {
            continue;
        }
        // Without its terminator; subfields begin at each delimiter.
        const std::string_view field = record.substr(*base + *start, *fieldLength - 1);
        size_t delimiter = field.find(marc::kSubfieldDelimiter);
        while (delimiter != std::string_view::npos) {
            const size_t next = field.find(marc::kSubfieldDelimiter, delimiter + 1);
            const std::string_view subfield =
                field.substr(delimiter + 1, next == std::string_view::npos ? std::string_view::npos
                                                                           : next - delimiter - 1);
            if (!subfield.empty() && subfield[0] == code) {
                values.emplace_back(subfield.substr(1));
            }
            delimiter = next;
        }
    }
    return values;
}

}  // namespace verode::service
