#include "marc/title_reader.h"

#include <cstddef>
#include <cstdint>
#include <optional>

#include "marc/record_view.h"
#include "marc/separators.h"
#include "text/byte_string.h"

namespace verode::marc {

namespace {

using text::parseInt;

constexpr char kSubfieldA[] = {kSubfieldDelimiter, 'a', '\0'};
constexpr char kTitleEnds[] = {kSubfieldDelimiter, kFieldTerminator, '\0'};
constexpr long long kDirectoryStart = 25;  // 1-based, right after the 24-byte leader
constexpr auto kEntryLength = static_cast<long long>(kDirectoryEntryLength);

// The bytes that text::substring() gives, as a view into `s`: a title is read
// once per record written, and copies of every directory number would cost
// more than the reading itself.
std::string_view SubstringView(std::string_view s, long long start, long long count) {
    const auto size = static_cast<long long>(s.size());
    if (s.empty() || start > size || count <= 0) {
        return {};
    }
    const long long offset = start < 1 ? 0 : start - 1;
    const long long available = size - offset;
    return s.substr(static_cast<size_t>(offset),
                    static_cast<size_t>(count < available ? count : available));
}

// The integer parse of `count` bytes from `start`.
std::optional<std::int32_t> ParseNumberAt(std::string_view record, long long start, int count) {
    return parseInt(SubstringView(record, start, count));
}

struct TitleEntry {
    std::int32_t tag;
    std::int32_t length;
    std::int32_t start;
};

// Entries are nearly always twelve plain digits, read here at once; anything
// else is read as integers are everywhere else in the tool (blanks and a sign
// before the digits), so that a damaged entry reads as it always has.
std::optional<TitleEntry> ReadEntry(const RecordView& view, std::size_t index) {
    const std::string_view bytes = view.EntryBytes(index);
    if (bytes.size() == kDirectoryEntryLength && detail::AllDigits(bytes.data())) {
        const char* const digits = bytes.data();
        const auto d = [digits](std::size_t i) { return digits[i] - '0'; };
        return TitleEntry{d(0) * 100 + d(1) * 10 + d(2),
                          d(3) * 1000 + d(4) * 100 + d(5) * 10 + d(6),
                          d(7) * 10000 + d(8) * 1000 + d(9) * 100 + d(10) * 10 + d(11)};
    }
    const auto tag = ParseNumberAt(bytes, 1, 3);
    const auto length = ParseNumberAt(bytes, 4, 4);
    const auto start = ParseNumberAt(bytes, 8, 5);
    if (!tag || !length || !start) {
        return std::nullopt;
    }
    return TitleEntry{*tag, *length, *start};
}

}  // namespace

std::string GetMarcTitle(std::string_view record) {
    const std::optional<std::int32_t> base = ParseNumberAt(record, 13, 5);
    if (!base) {
        return {};
    }
    // The directory runs from the leader to the base address, less its own
    // terminator; a damaged entry ends the walk but keeps what was found.
    const long long entries = (static_cast<long long>(*base) - kDirectoryStart) / kEntryLength;
    const RecordView view(record);
    std::string_view field;
    for (long long i = 0; i < entries; ++i) {
        const std::optional<TitleEntry> entry = ReadEntry(view, static_cast<std::size_t>(i));
        if (!entry) {
            break;
        }
        if (entry->tag == 200 && field.find(kSubfieldA) == std::string_view::npos) {
            field = SubstringView(record, static_cast<long long>(*base) + entry->start + 1,
                                  entry->length);
        }
        if (entry->tag >= 210) {
            break;
        }
    }

    const size_t a = field.find(kSubfieldA);
    if (a == std::string_view::npos) {
        return {};
    }
    const std::string_view title = field.substr(a + 2);
    const size_t end = title.find_first_of(kTitleEnds);
    if (end != std::string_view::npos) {
        return std::string(title.substr(0, end));
    }
    // Cut short with no separator after it: the last byte goes, as it would
    // have been the field terminator.
    return std::string(title.substr(0, title.empty() ? 0 : title.size() - 1));
}

}  // namespace verode::marc
