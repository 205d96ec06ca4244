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

// Entries are nearly always twelve plain digits inside the record, read here
// at once straight from its bytes (the title of every record a run writes is
// read, and even the view's bounds check shows in the figures); anything else
// is read as integers are everywhere else in the tool (blanks and a sign
// before the digits), so that a damaged entry reads as it always has.
std::optional<TitleEntry> ReadEntry(std::string_view record, std::size_t index) {
    const std::size_t offset = RecordView::EntryOffset(index);
    if (offset + kDirectoryEntryLength <= record.size() &&
        detail::AllDigits(record.data() + offset)) {
        const char* const digits = record.data() + offset;
        const auto d = [digits](std::size_t i) { return digits[i] - '0'; };
        return TitleEntry{d(0) * 100 + d(1) * 10 + d(2),
                          d(3) * 1000 + d(4) * 100 + d(5) * 10 + d(6),
                          d(7) * 10000 + d(8) * 1000 + d(9) * 100 + d(10) * 10 + d(11)};
    }
    const std::string_view bytes = RecordView(record).EntryBytes(index);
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
    std::string_view field;
    for (long long i = 0; i < entries; ++i) {
        const std::optional<TitleEntry> entry = ReadEntry(record, static_cast<std::size_t>(i));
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

std::string GetMarc21Title(std::string_view record) {
    const RecordView view(record);
    const std::size_t entries = view.EntryCount();
    for (std::size_t i = 0; i < entries; ++i) {
        const std::optional<DirectoryEntry> entry = view.Entry(i);
        if (!entry) {
            return {};
        }
        if (entry->tag != "245") {
            continue;
        }
        const std::optional<std::string_view> field = view.Field(*entry);
        if (!field) {
            return {};
        }
        const std::size_t a = field->find(kSubfieldA);
        if (a == std::string_view::npos) {
            return {};
        }
        std::string_view title = field->substr(a + 2);
        title = title.substr(0, title.find_first_of(kTitleEnds));
        // The mark before the next subfield belongs to the record's layout,
        // not to the title.
        while (!title.empty() &&
               (title.back() == ' ' || title.back() == '/' || title.back() == ':' ||
                title.back() == ';' || title.back() == '=' || title.back() == ',')) {
            title.remove_suffix(1);
        }
        return std::string(title);
    }
    return {};
}

}  // namespace verode::marc
