#pragma once

// One ISO 2709 record read in place by its leader and directory: the numbers
// the leader and each directory entry hold, the bytes of each field, and one
// check of whether all of them agree with the record's bytes. Nothing is
// copied and nothing is read outside the record, however damaged.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace verode::marc {

inline constexpr std::size_t kLeaderLength = 24;
inline constexpr std::size_t kDirectoryEntryLength = 12;

struct DirectoryEntry {
    std::string_view tag;
    std::size_t length = 0;  // of the field, its terminator included
    std::size_t start = 0;   // from the base address of data
};

// The first thing found wrong with a record, and where.
struct RecordDamage {
    enum class Kind {
        TooShort,            // not even a leader and a directory terminator
        NoRecordTerminator,  // the last byte is not one
        LengthUnreadable,    // leader bytes 1-5 are not five digits
        LengthDisagrees,     // they are, but not the record's size
        EntryMapNot45,       // leader bytes 21-22: entries of another layout
        BaseAddressOutOfRange,
        DirectoryNotEndingAtBase,
        EntryMalformed,    // numbers not digits, a field of no bytes, a separator in the tag
        FieldOutsideData,  // beyond the record terminator or without its own terminator
    };
    Kind kind = Kind::TooShort;
    std::size_t at = 0;       // 0-based offset of the leader position or entry concerned
    std::string_view tag;     // of the entry concerned, else empty
    std::string description;  // one ASCII phrase for a log line
};

class RecordView {
public:
    explicit RecordView(std::string_view record) : m_record(record) {}

    // The leader's record length and base address of data, each five digits
    // or nothing.
    std::optional<std::size_t> RecordLength() const;
    std::optional<std::size_t> BaseAddress() const;
    // Offset of the entry `index`, right after the leader.
    static constexpr std::size_t EntryOffset(std::size_t index) {
        return kLeaderLength + kDirectoryEntryLength * index;
    }
    // The whole entries between the leader and the directory terminator the
    // base address calls for; none when the base address is unreadable.
    std::size_t EntryCount() const;
    // The twelve bytes at EntryOffset(index), fewer where the record ends.
    std::string_view EntryBytes(std::size_t index) const;
    // Entry `index` with its numbers read, or nothing when it is cut short or
    // its length or start holds anything but digits (a tag may hold any byte).
    std::optional<DirectoryEntry> Entry(std::size_t index) const;
    // The field `entry` places, its terminator included; nothing when the
    // base address is unreadable or the field reaches past the record's end.
    std::optional<std::string_view> Field(const DirectoryEntry& entry) const;

    // What keeps the record from being sound ISO 2709 with entries laid out
    // 4/5, checked leader first and then entry by entry; nothing when leader,
    // directory, field and record terminators and every length agree.
    std::optional<RecordDamage> FindDamage() const;

private:
    static std::optional<DirectoryEntry> ReadEntryByteByByte(std::string_view bytes);

    // Only the record: a title is read from a few entries and no strict
    // leader number, and reading the base address up front cost the title
    // reader a tenth more time.
    std::string_view m_record;
};

// EntryBytes() and Entry() are defined here, where callers can inline them:
// the title of every record a run writes is read through them.

inline std::string_view RecordView::EntryBytes(std::size_t index) const {
    const std::size_t at = EntryOffset(index);
    if (at >= m_record.size()) {
        return {};
    }
    const std::size_t left = m_record.size() - at;
    return {m_record.data() + at, left < kDirectoryEntryLength ? left : kDirectoryEntryLength};
}

namespace detail {

// Whether the 12 bytes at `bytes` are all decimal digits, eight and four at a
// time: a digit is 0x30 to 0x39, so its high half is 3, and adding 6 to its
// low half neither carries out of the half nor out of the byte.
inline bool AllDigits(const char* bytes) {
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

}  // namespace detail

inline std::optional<DirectoryEntry> RecordView::Entry(std::size_t index) const {
    const std::string_view bytes = EntryBytes(index);
    if (bytes.size() < kDirectoryEntryLength) {
        return std::nullopt;
    }
    if (!detail::AllDigits(bytes.data())) {
        return ReadEntryByteByByte(bytes);
    }
    const auto d = [&bytes](std::size_t i) { return static_cast<std::size_t>(bytes[i] - '0'); };
    return DirectoryEntry{bytes.substr(0, 3), d(3) * 1000 + d(4) * 100 + d(5) * 10 + d(6),
                          d(7) * 10000 + d(8) * 1000 + d(9) * 100 + d(10) * 10 + d(11)};
}

}  // namespace verode::marc
