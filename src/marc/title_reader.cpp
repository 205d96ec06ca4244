#include "marc/title_reader.h"

#include <cstdint>
#include <cstring>
#include <optional>

#include "marc/separators.h"
#include "text/byte_string.h"

namespace verode::marc {

namespace {

using text::parseInt;

constexpr char kSubfieldA[] = {kSubfieldDelimiter, 'a', '\0'};
constexpr char kTitleEnds[] = {kSubfieldDelimiter, kFieldTerminator, '\0'};
constexpr long long kDirectoryStart = 25;  // 1-based, right after the 24-byte leader
constexpr long long kEntryLength = 12;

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

struct DirectoryEntry {
    std::int32_t tag;
    std::int32_t length;
    std::int32_t start;
};

// Whether the 12 bytes at `bytes` are all decimal digits, eight and four at a
// time: a digit is 0x30 to 0x39, so its high half is 3, and adding 6 to its
// low half neither carries out of the half nor out of the byte.
bool AllDigits(const char* bytes) {
    std::uint64_t eight;
    std::uint32_t four;
    std::memcpy(&eight, bytes, sizeof eight);
    std::memcpy(&four, bytes + sizeof eight, sizeof four);
    const auto digits = [](auto word) {
        using Word = decltype(word);
        constexpr auto kHigh = static_cast<Word>(0xF0F0F0F0F0F0F0F0);
        constexpr auto kThree = static_cast<Word>(0x3030303030303030);
        constexpr auto kSix = static_cast<Word>(0x0606060606060606);
        return (word & kHigh) == kThree && (static_cast<Word>(word + kSix) & kHigh) == kThree;
    };
    return digits(eight) && digits(four);
}

// Directory entries are nearly always twelve plain digits inside the record,
// which are read here at once; anything else takes the general parse.
std::optional<DirectoryEntry> ReadEntry(std::string_view record, long long at) {
    const auto offset = static_cast<size_t>(at - 1);
    if (offset + kEntryLength <= record.size()) {
        const char* const digits = record.data() + offset;
        if (AllDigits(digits)) {
            const auto d = [digits](size_t i) { return digits[i] - '0'; };
            return DirectoryEntry{d(0) * 100 + d(1) * 10 + d(2),
                                  d(3) * 1000 + d(4) * 100 + d(5) * 10 + d(6),
                                  d(7) * 10000 + d(8) * 1000 + d(9) * 100 + d(10) * 10 + d(11)};
        }
    }
    const auto tag = ParseNumberAt(record, at, 3);
    const auto length = ParseNumberAt(record, at + 3, 4);
    const auto start = ParseNumberAt(record, at + 7, 5);
    if (!tag || !length || !start) {
        return std::nullopt;
    }
    return DirectoryEntry{*tag, *length, *start};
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
        const long long at = kDirectoryStart + kEntryLength * i;
        const std::optional<DirectoryEntry> entry = ReadEntry(record, at);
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
