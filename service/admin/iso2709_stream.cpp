#include "admin/iso2709_stream.h"

#include <algorithm>
#include <utility>

#include "marc/record_view.h"
#include "marc/separators.h"

namespace verode::service {

namespace {

bool IsLineEnd(char c) {
    return c == '\r' || c == '\n';
}

}  // namespace

std::vector<StreamPiece> SplitAtRecordTerminators(std::string_view data) {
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
        if (lineEnd != std::string_view::npos &&
            marc::RecordView(piece).RecordLength() != piece.size()) {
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
    if (std::optional<marc::RecordDamage> damage = marc::RecordView(record).FindDamage()) {
        return std::move(damage->description);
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
    return marc::RecordView(record).EntryCount();
}

std::vector<std::string> SubfieldValues(std::string_view record, std::string_view tag, char code) {
    std::vector<std::string> values;
    const marc::RecordView view(record);
    for (size_t index = 0, count = view.EntryCount(); index < count; ++index) {
        const std::optional<marc::DirectoryEntry> entry = view.Entry(index);
        if (!entry || entry->tag != tag) {
            continue;
        }
        const std::optional<std::string_view> bytes = view.Field(*entry);
        if (!bytes) {
            continue;
        }
        // Without its terminator; subfields begin at each delimiter.
        const std::string_view field = bytes->substr(0, bytes->size() - 1);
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
