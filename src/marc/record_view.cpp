/*
 * Reads the numbers in an ISO 2709 leader and directory straight from the record's bytes and
 * checks them against those bytes. The accessors give nothing for a number that is not all digits
 * or a field that leaves the record, so they can be called on a damaged record. FindDamage()
 * builds on them and stops at the first disagreement. Its checks run in a fixed order, since later
 * ones index bytes that earlier ones have shown to exist.
 */
#include "marc/record_view.h"

#include <utility>

#include "marc/separators.h"

namespace verode::marc {

namespace {

constexpr std::size_t kLengthAt = 0;
constexpr std::size_t kBaseAddressAt = 12;
constexpr std::size_t kEntryMapAt = 20;
constexpr std::size_t kNumberWidth = 5;
// The closing NUL only ends the string for find_first_of; a NUL in a tag is not treated as a
// separator.
constexpr char kSeparators[] = {kSubfieldDelimiter, kFieldTerminator, kRecordTerminator, '\0'};

// `width` decimal digits at `at`, or nothing.
std::optional<std::size_t> ReadDigits(std::string_view s, std::size_t at, std::size_t width) {
    // The first test keeps the subtraction in the second from wrapping below zero.
    if (at > s.size() || width > s.size() - at) {
        return std::nullopt;
    }
    std::size_t value = 0;
    for (const char c : s.substr(at, width)) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        value = value * 10 + static_cast<std::size_t>(c - '0');
    }
    return value;
}

// The tag stays a view into the record, so the result must not outlive the record's bytes, while
// the description is its own string.
RecordDamage Damage(RecordDamage::Kind kind, std::size_t at, std::string description,
                    std::string_view tag = {}) {
    return RecordDamage{kind, at, tag, std::move(description)};
}

}  // namespace

std::optional<std::size_t> RecordView::BaseAddress() const {
    return ReadDigits(m_record, kBaseAddressAt, kNumberWidth);
}

std::optional<std::size_t> RecordView::RecordLength() const {
    return ReadDigits(m_record, kLengthAt, kNumberWidth);
}

std::size_t RecordView::EntryCount() const {
    const std::optional<std::size_t> base = BaseAddress();
    // Also keeps the unsigned subtraction below from wrapping. A base address of 49 gives (49 - 24
    // - 1) / 12 = 2 entries; a partial entry is dropped. The base address is not compared with the
    // record's size here, so entries counted may lie past its end.
    if (!base || *base <= kLeaderLength) {
        return 0;
    }
    return (*base - kLeaderLength - 1) / kDirectoryEntryLength;
}

// Entry() comes here with twelve bytes that are not all digits. "20A001200345" still yields tag
// "20A", length 12 and start 345.
std::optional<DirectoryEntry> RecordView::ReadEntryByteByByte(std::string_view bytes) {
    // A tag may hold letters; only the two numbers must be digits.
    const std::optional<std::size_t> length = ReadDigits(bytes, 3, 4);
    const std::optional<std::size_t> start = ReadDigits(bytes, 7, 5);
    if (!length || !start) {
        return std::nullopt;
    }
    return DirectoryEntry{bytes.substr(0, 3), *length, *start};
}

std::optional<std::string_view> RecordView::Field(const DirectoryEntry& entry) const {
    const std::optional<std::size_t> base = BaseAddress();
    // Five-digit and four-digit numbers add up to 209997 at most, so the sum cannot wrap.
    if (!base || *base + entry.start + entry.length > m_record.size()) {
        return std::nullopt;
    }
    return m_record.substr(*base + entry.start, entry.length);
}

std::optional<RecordDamage> RecordView::FindDamage() const {
    using Kind = RecordDamage::Kind;
    const std::string_view record = m_record;
    const std::optional<std::size_t> base = BaseAddress();
    // The least is 26 bytes: leader, field terminator and record terminator. From here on the last
    // byte and all leader positions can be read directly.
    if (record.size() < kLeaderLength + 2) {
        return Damage(Kind::TooShort, 0, "shorter than a leader and a directory");
    }
    if (record.back() != kRecordTerminator) {
        return Damage(Kind::NoRecordTerminator, record.size() - 1, "no record terminator");
    }
    const std::optional<std::size_t> length = RecordLength();
    if (!length) {
        return Damage(Kind::LengthUnreadable, kLengthAt,
                      "record length in the leader is not five digits");
    }
    if (*length != record.size()) {
        return Damage(Kind::LengthDisagrees, kLengthAt,
                      "record length in the leader is " + std::to_string(*length) +
                          ", the record has " + std::to_string(record.size()) + " bytes");
    }
    // Every reader of ours goes by entries of a four-digit length and a
    // five-digit start; a leader that says otherwise would be read wrongly.
    if (record.substr(kEntryMapAt, 2) != "45") {
        return Damage(Kind::EntryMapNot45, kEntryMapAt,
                      "directory entries are not laid out 4/5 (leader bytes 21-22)");
    }
    // From 25 up, the byte before the base address lies after the leader; below the record's size,
    // it lies inside the record.
    if (!base || *base < kLeaderLength + 1 || *base >= record.size()) {
        return Damage(Kind::BaseAddressOutOfRange, kBaseAddressAt,
                      "base address of data is missing or out of range");
    }
    // With a base address of 49, byte 48 must be the terminator and the 24 bytes from 24 to 47
    // make two whole entries.
    if (record[*base - 1] != kFieldTerminator ||
        (*base - 1 - kLeaderLength) % kDirectoryEntryLength != 0) {
        return Damage(Kind::DirectoryNotEndingAtBase, *base - 1,
                      "directory does not end at the base address");
    }
    // Offset of the record terminator, which no field may cover.
    const std::size_t dataEnd = record.size() - 1;
    for (std::size_t index = 0, count = EntryCount(); index < count; ++index) {
        const std::size_t at = EntryOffset(index);
        const std::string_view tag = record.substr(at, 3);
        const std::optional<DirectoryEntry> entry = Entry(index);
        // A separator in a tag would end the directory early for readers
        // that look for the first field terminator.
        if (!entry || entry->length == 0 ||
            tag.find_first_of(kSeparators) != std::string_view::npos) {
            // The text counts bytes from 1 while `at` counts from 0: the first entry is at 24 and
            // reported as byte 25.
            return Damage(Kind::EntryMalformed, at,
                          "directory entry at byte " + std::to_string(at + 1) + " is malformed",
                          tag);
        }
        const std::size_t first = *base + entry->start;
        // The range test comes first so that the terminator is only looked up inside the record.
        // With base address 37, start 0 and length 4, the field ends at byte 40, which fits a
        // record of 42 bytes whose terminator is at 41. The zero length ruled out above would make
        // this look at the byte before the field.
        if (first + entry->length > dataEnd ||
            record[first + entry->length - 1] != kFieldTerminator) {
            return Damage(
                Kind::FieldOutsideData, at,
                "field " + std::string(tag) + " lies outside the data or lacks its terminator",
                tag);
        }
    }
    return std::nullopt;
}

}  // namespace verode::marc
