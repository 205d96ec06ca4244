#include "run/record_stream.h"

namespace verode::run {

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

}  // namespace verode::run
