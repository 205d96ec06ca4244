#include "run/record_stream.h"

#include "marc/record_view.h"

namespace verode::run {

std::vector<std::string_view> SplitAtCarriageReturns(std::string_view stream) {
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
    // A line break would split the record in the one-a-line records file, and
    // a NUL ends a field for the writers of the extra forms.
    if (record.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos) {
        return false;
    }
    // Entries laid out 4/5 are among what the view demands: the readers the
    // extra record files are written by read no other layout either.
    return !marc::RecordView(record).FindDamage();
}

}  // namespace verode::run
