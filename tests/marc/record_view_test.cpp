/*
 * Checks how RecordView reads the leader, directory and fields of an ISO 2709 record, and how
 * FindDamage names what is wrong with one. Nearly all inputs come from one sound 65-byte record,
 * either cut short or with a few bytes overwritten by With, so each case departs from it in a
 * known place. Reading and judging are tested apart: entries and fields are still read from a
 * damaged record where possible, while FindDamage reports a single damage with its kind,
 * zero-based offset and wording. The last test runs both over each shortened copy of the record.
 */
#include "marc/record_view.h"

#include <gtest/gtest.h>

#include <memory>

#include "iso2709_reader.h"

namespace verode::marc {
namespace {

using Kind = RecordDamage::Kind;
using testutil::MakeIso2709;

// Two fields: 001 at data offset 0 and 200 at offset 5; the directory ends at
// byte 48, so the data starts at 49.
const std::string kSound = MakeIso2709({{"001", "1234"},
                                        {"200",
                                         "1 \x1F"
                                         "aTitle"}});

// Overwrites bytes in a copy of kSound without changing its size, so all other offsets hold. The
// entries start at 24 and 36; within an entry the tag is at 0, the length at 3 and the start at 7.
std::string With(size_t at, std::string_view bytes) {
    std::string record = kSound;
    record.replace(at, bytes.size(), bytes);
    return record;
}

TEST(RecordView, ReadsLeaderEntriesAndFields) {
    const RecordView view(kSound);
    EXPECT_EQ(view.RecordLength(), kSound.size());
    EXPECT_EQ(view.BaseAddress(), 49u);
    ASSERT_EQ(view.EntryCount(), 2u);
    const std::optional<DirectoryEntry> title = view.Entry(1);
    ASSERT_TRUE(title);
    EXPECT_EQ(title->tag, "200");
    // Two indicators, the delimiter and its code, five letters and the field terminator make 10;
    // the terminator counts, and Field returns it too.
    EXPECT_EQ(title->length, 10u);
    EXPECT_EQ(title->start, 5u);
    EXPECT_EQ(view.Field(*title), std::string_view("1 \x1F"
                                                   "aTitle\x1E"));
    // Tag 001, length 0005, start 00000: the raw twelve bytes of the entry.
    EXPECT_EQ(view.EntryBytes(0), "001000500000");
    EXPECT_EQ(view.FindDamage(), std::nullopt);
}

TEST(RecordView, ReadsWhatItCanOfAnEntry) {
    struct Case {
        const char* name;
        std::string record;
        size_t index;
        std::optional<std::string_view> tag;  // nothing: no entry
    };
    // A tag is taken as it stands, but length and start must be digits for the entry to be given
    // at all. The second entry takes bytes 36 to 47, so a record cut at 40 holds part of it and
    // one cut at 30 none.
    const Case cases[] = {
        {"a letter in the tag", With(36, "2A0"), 1, "2A0"},
        {"a letter in the length", With(36 + 4, "x"), 1, std::nullopt},
        {"a blank in the start", With(36 + 7, " "), 1, std::nullopt},
        {"entry cut short by the record's end", kSound.substr(0, 40), 1, std::nullopt},
        {"entry past the record's end", kSound.substr(0, 30), 1, std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<DirectoryEntry> entry = RecordView(c.record).Entry(c.index);
        EXPECT_EQ(entry ? std::optional<std::string_view>(entry->tag) : std::nullopt, c.tag)
            << c.name;
    }
    // An unusable base address leaves no directory to count. The base must lie beyond the 24-byte
    // leader and the directory's terminator, so 25 is the least possible.
    EXPECT_EQ(RecordView(With(12, "0x049")).EntryCount(), 0u) << "base address not digits";
    EXPECT_EQ(RecordView(With(12, "00024")).EntryCount(), 0u) << "base address in the leader";
    // Kept in a named string so that the bytes outlive the view. At 62 bytes the directory is
    // whole, but field 200 runs from 54 to 63 and no longer fits.
    const std::string shorter = kSound.substr(0, kSound.size() - 3);
    const RecordView cut(shorter);
    EXPECT_EQ(cut.Field(*cut.Entry(1)), std::nullopt) << "field past the record's end";
}

TEST(RecordView, SaysWhatIsDamagedAndWhere) {
    struct Case {
        const char* name;
        std::string record;
        Kind kind;
        size_t at;
        std::string_view description;
    };
    // The smallest sound record: a 24-byte leader, the directory's terminator and the record
    // terminator, with length 26 and base address 25.
    const std::string noDirectory = "00026nam0 2200025   450 \x1E\x1D";
    // Offsets in `at` count from 0, while the descriptions count bytes from 1: the entry at 36 is
    // told as byte 37. For a base address of 50 the terminator is sought at 49, where field 001
    // begins. A length of 11 for field 200 reaches from 54 to 64, the record terminator; a length
    // of 4 for field 001 ends on the digit 4 instead of its terminator.
    const Case cases[] = {
        {"empty", "", Kind::TooShort, 0, "shorter than a leader and a directory"},
        {"a leader alone", kSound.substr(0, 25), Kind::TooShort, 0,
         "shorter than a leader and a directory"},
        {"no record terminator", kSound.substr(0, kSound.size() - 1) + "x",
         Kind::NoRecordTerminator, kSound.size() - 1, "no record terminator"},
        {"length not digits", With(2, "a"), Kind::LengthUnreadable, 0,
         "record length in the leader is not five digits"},
        {"length one short", With(0, "00064"), Kind::LengthDisagrees, 0,
         "record length in the leader is 64, the record has 65 bytes"},
        {"entries laid out otherwise", With(20, "55"), Kind::EntryMapNot45, 20,
         "directory entries are not laid out 4/5 (leader bytes 21-22)"},
        {"base address past the end", With(12, "00065"), Kind::BaseAddressOutOfRange, 12,
         "base address of data is missing or out of range"},
        {"base address in the leader", With(12, "00024"), Kind::BaseAddressOutOfRange, 12,
         "base address of data is missing or out of range"},
        {"base address one too far", With(12, "00050"), Kind::DirectoryNotEndingAtBase, 49,
         "directory does not end at the base address"},
        {"base address inside an entry", With(12, "00040"), Kind::DirectoryNotEndingAtBase, 39,
         "directory does not end at the base address"},
        {"length of the second entry not digits", With(36 + 3, "00x0"), Kind::EntryMalformed, 36,
         "directory entry at byte 37 is malformed"},
        {"a field of no bytes", With(36 + 3, "0000"), Kind::EntryMalformed, 36,
         "directory entry at byte 37 is malformed"},
        {"a field terminator in a tag",
         With(24,
              "0\x1E"
              "1"),
         Kind::EntryMalformed, 24, "directory entry at byte 25 is malformed"},
        {"field reaching into the record terminator", With(36 + 3, "0011"), Kind::FieldOutsideData,
         36, "field 200 lies outside the data or lacks its terminator"},
        {"field not ended by its length", With(24 + 3, "0004"), Kind::FieldOutsideData, 24,
         "field 001 lies outside the data or lacks its terminator"},
        {"the first damage is the one told", With(24 + 3, "0004").substr(0, 50) + "\x1D",
         Kind::LengthDisagrees, 0, "record length in the leader is 65, the record has 51 bytes"},
    };
    EXPECT_EQ(RecordView(noDirectory).FindDamage(), std::nullopt) << "no fields at all";
    for (const Case& c : cases) {
        const std::optional<RecordDamage> damage = RecordView(c.record).FindDamage();
        // Stops before an empty result is dereferenced below.
        ASSERT_TRUE(damage) << c.name;
        EXPECT_EQ(damage->kind, c.kind) << c.name;
        EXPECT_EQ(damage->at, c.at) << c.name;
        EXPECT_EQ(damage->description, c.description) << c.name;
    }
}

TEST(RecordView, NeverReadsOutsideTheRecord) {
    // Every prefix, from a buffer of exactly its size, so that the sanitizer
    // build catches a read past the end; a prefix is never sound.
    for (size_t n = 0; n < kSound.size(); ++n) {
        const std::unique_ptr<char[]> exact(new char[n == 0 ? 1 : n]);
        std::copy_n(kSound.data(), n, exact.get());
        const RecordView view(std::string_view(exact.get(), n));
        EXPECT_TRUE(view.FindDamage()) << n;
        // EntryCount may promise more entries than the prefix holds, so Entry and Field are each
        // allowed to give nothing. A field that is given must end within the n bytes.
        for (size_t i = 0; i < view.EntryCount(); ++i) {
            if (const std::optional<DirectoryEntry> entry = view.Entry(i)) {
                const std::optional<std::string_view> field = view.Field(*entry);
                EXPECT_TRUE(!field || field->data() + field->size() <= exact.get() + n) << n;
            }
        }
    }
}

}  // namespace
}  // namespace verode::marc
