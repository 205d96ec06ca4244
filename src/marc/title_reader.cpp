#include "marc/title_reader.h"

#include <optional>

#include "marc/separators.h"
#include "text/byte_string.h"

namespace verode::marc {

namespace {

using text::parseInt;
using text::substring;

constexpr char kSubfieldA[] = {kSubfieldDelimiter, 'a', '\0'};
constexpr char kTitleEnds[] = {kSubfieldDelimiter, kFieldTerminator, '\0'};
constexpr long long kDirectoryStart = 25;  // 1-based, right after the 24-byte leader
constexpr long long kEntryLength = 12;

}  // namespace

std::string GetMarcTitle(std::string_view record) {
    const std::optional<std::int32_t> base = parseInt(substring(record, 13, 5));
    if (!base) {
        return {};
    }
    // The directory runs from the leader to the base address, less its own
    // terminator; a damaged entry ends the walk but keeps what was found.
    const long long entries = (static_cast<long long>(*base) - kDirectoryStart) / kEntryLength;
    std::string field;
    for (long long i = 0; i < entries; ++i) {
        const long long at = kDirectoryStart + kEntryLength * i;
        const auto tag = parseInt(substring(record, at, 3));
        const auto length = parseInt(substring(record, at + 3, 4));
        const auto start = parseInt(substring(record, at + 7, 5));
        if (!tag || !length || !start) {
            break;
        }
        if (*tag == 200 && field.find(kSubfieldA) == std::string::npos) {
            field = substring(record, static_cast<long long>(*base) + *start + 1, *length);
        }
        if (*tag >= 210) {
            break;
        }
    }

    const size_t a = field.find(kSubfieldA);
    if (a == std::string::npos) {
        return {};
    }
    const std::string_view title = std::string_view(field).substr(a + 2);
    const size_t end = title.find_first_of(kTitleEnds);
    if (end != std::string_view::npos) {
        return std::string(title.substr(0, end));
    }
    // Cut short with no separator after it: the last byte goes, as it would
    // have been the field terminator.
    return std::string(title.substr(0, title.empty() ? 0 : title.size() - 1));
}

}  // namespace verode::marc
