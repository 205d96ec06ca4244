/*
 * Checks GetMarcTitle, which takes subfield a of field 200, and GetMarc21Title, which takes it
 * from 245, on ISO 2709 records held in memory. The tests are tables of named records with the
 * title expected from each. MakeIso2709 builds the well-formed records; Raw takes a hand-written
 * base address and directory, so that these can disagree with the data. The last test feeds both
 * readers every prefix of a good record. A title that cannot be read is expected as an empty
 * string.
 */
#include "marc/title_reader.h"

#include <gtest/gtest.h>

#include "iso2709_reader.h"

namespace verode::marc {
namespace {

using testutil::MakeIso2709;

// Leader with the given base address, then the raw directory and data.
std::string Raw(std::string_view base, std::string_view directory, std::string_view data) {
    // The leader must come to 24 bytes: 12 before the base address, 5 for it and 7 after it, so
    // base has to be exactly five characters. A directory entry is 12 bytes (tag 3, length 4,
    // start 5) and one byte closes the directory. The true base address is thus 24 + 12 + 1 = 37
    // for one entry and 49 for two.
    return "00000nam0 22" + std::string(base) + "   450 " + std::string(directory) + "\x1E" +
           std::string(data) + "\x1D";
}

TEST(GetMarcTitle, ReadsTheFirstSubfieldAOfTheFirstField200ThatHasOne) {
    struct Case {
        const char* name;
        std::string record;
        // An empty subfield a and a missing one both give "", so the result alone cannot tell them
        // apart.
        std::string_view title;
    };
    // In the first case entry 200001800005 means tag 200, 18 bytes, start 5; with base 49 the
    // field begins at byte 54, just behind field 001. Literals are split after \x1F because a hex
    // escape swallows every hex digit that follows, and the subfield codes a and f are hex digits.
    // Directory order decides what is found: a 209 ahead of 200 is passed over, a 210 or 215 ends
    // the scan.
    const Case cases[] = {
        {"title before another subfield",
         Raw("00049",
             "001000500000"
             "200001800005",
             "1234\x1E"
             "1 \x1F"
             "aTitle\x1F"
             "fAuthor\x1E"),
         "Title"},
        {"title alone in its field",
         MakeIso2709({{"200",
                       "1 \x1F"
                       "aTitle"}}),
         "Title"},
        {"title before the field terminator with GBK text",
         MakeIso2709({{"001", "x"},
                      {"200",
                       "1 \x1F"
                       "a\xD6\xD0\xB9\xFA\x1F"
                       "f\xD5\xC5"}}),
         "\xD6\xD0\xB9\xFA"},
        {"no subfield a",
         MakeIso2709({{"200",
                       "1 \x1F"
                       "fAuthor"}}),
         ""},
        {"a later 200 with a subfield a",
         MakeIso2709({{"200",
                       "1 \x1F"
                       "fAuthor"},
                      {"200",
                       "1 \x1F"
                       "aSecond"}}),
         "Second"},
        {"two fields 200 with subfield a",
         MakeIso2709({{"200",
                       "1 \x1F"
                       "aFirst"},
                      {"200",
                       "1 \x1F"
                       "aSecond"}}),
         "First"},
        {"upper-case A is not a",
         MakeIso2709({{"200",
                       "1 \x1F"
                       "APinyin\x1F"
                       "aTitle"}}),
         "Title"},
        {"subfield a further on in the field",
         MakeIso2709({{"200",
                       "1 \x1F"
                       "9x\x1F"
                       "aTitle\x1F"
                       "fA"}}),
         "Title"},
        {"empty subfield a",
         MakeIso2709({{"200",
                       "1 \x1F"
                       "a\x1F"
                       "fA"}}),
         ""},
        {"scan ends at 210",
         MakeIso2709({{"100",
                       "  \x1F"
                       "ax"},
                      {"210",
                       "  \x1F"
                       "aBeijing"},
                      {"200",
                       "1 \x1F"
                       "aT"}}),
         ""},
        {"scan ends at any tag above 210",
         MakeIso2709({{"215", "  "},
                      {"200",
                       "1 \x1F"
                       "aT"}}),
         ""},
        {"field 200 after 209 is still read",
         MakeIso2709({{"209", "  "},
                      {"200",
                       "1 \x1F"
                       "aT"}}),
         "T"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GetMarcTitle(c.record), c.title) << c.name;
    }
}

// The base address fills bytes 12 to 16, so a record needs 17 bytes before it can be read; the
// first three cases are shorter than that.
TEST(GetMarcTitle, CopesWithDamagedRecords) {
    struct Case {
        const char* name;
        std::string record;
        std::string_view title;
    };
    // A directory length counts the field terminator, so the last byte of a field is dropped
    // whatever it is. "1 \x1FaTitle" is 9 bytes without its terminator; with a length of 9, or
    // with the record ending there, the e is lost and "Titl" remains. Damage behind field 200
    // leaves the title alone, damage ahead of it hides the title. The negative start gives 37 - 37
    // = 0, the leader, which holds no subfield mark.
    const Case cases[] = {
        {"empty record", "", ""},
        {"shorter than the base address", "00049nam0 22000", ""},
        {"sixteen bytes", "00049nam0 220004", ""},
        {"base address not a number",
         Raw("0x037", "200001000000",
             "1 \x1F"
             "aTitle\x1E"),
         ""},
        {"blanks before the base address",
         Raw("   37", "200001000000",
             "1 \x1F"
             "aTitle\x1E"),
         "Title"},
        {"base address below one whole entry",
         Raw("00036", "200001000000",
             "1 \x1F"
             "aTitle\x1E"),
         ""},
        {"cut short by the directory length loses its last byte",
         Raw("00037", "200000900000",
             "1 \x1F"
             "aTitle\x1E"),
         "Titl"},
        {"cut short by the record's end",
         std::string("00000nam0 2200037   450 200009900000\x1E"
                     "1 \x1F"
                     "aTitle"),
         "Titl"},
        {"damage after field 200 keeps the title",
         Raw("00049",
             "200001000000"
             "2x0000500010",
             "1 \x1F"
             "aTitle\x1E"
             "abcd\x1E"),
         "Title"},
        {"damage before field 200 ends the scan",
         Raw("00049",
             "1000a0500000"
             "200001000005",
             "abcd\x1E"
             "1 \x1F"
             "aTitle\x1E"),
         ""},
        {"directory longer than the record",
         std::string("00000nam0 2299999   450 200000900000\x1E"), ""},
        {"start beyond the record",
         Raw("00037", "200000999999",
             "1 \x1F"
             "aTitle\x1E"),
         ""},
        {"negative start counts from the record's first byte",
         Raw("00037", "2000024-0037",
             "1 \x1F"
             "aTitle\x1E"),
         ""},
        {"huge base address",
         Raw("99999", "200001000000",
             "1 \x1F"
             "aTitle\x1E"),
         ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GetMarcTitle(c.record), c.title) << c.name;
    }
}

TEST(GetMarc21Title, ReadsSubfieldAOf245WithoutTheMarkAfterIt) {
    struct Case {
        const char* name;
        std::string record;
        std::string_view title;
    };
    // The mark " /" or " :" goes together with its blank. In the last case a length of 99 overruns
    // the record and gives no title, whereas GetMarcTitle keeps the remains of a field cut short
    // by the record's end.
    const Case cases[] = {
        {"title before a statement of responsibility",
         MakeIso2709({{"001", "x"},
                      {"245",
                       "10\x1F"
                       "aUlysses /\x1F"
                       "cJames Joyce."}}),
         "Ulysses"},
        {"title before a subtitle, in UTF-8",
         MakeIso2709({{"245",
                       "00\x1F"
                       "a\xE4\xB8\xAD\xE5\x9B\xBD :\x1F"
                       "bx"}}),
         "\xE4\xB8\xAD\xE5\x9B\xBD"},
        {"title alone in its field",
         MakeIso2709({{"245",
                       "10\x1F"
                       "aHamlet"}}),
         "Hamlet"},
        {"a 200 is no title here",
         MakeIso2709({{"200",
                       "1 \x1F"
                       "aTitle"}}),
         ""},
        {"245 without subfield a",
         MakeIso2709({{"245",
                       "10\x1F"
                       "bOnly a subtitle"}}),
         ""},
        {"the 245 entry points past the record",
         Raw("00037", "245009900000",
             "10\x1F"
             "aX\x1E"),
         ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GetMarc21Title(c.record), c.title) << c.name;
    }
}

TEST(TitleReaders, NeverReadOutsideTheRecord) {
    // Every prefix of a valid record, read from a buffer of exactly its size,
    // so that the sanitizer build catches any read past the end.
    struct Case {
        const char* name;
        std::string (*read)(std::string_view);
        std::string record;
    };
    const Case cases[] = {
        {"UNIMARC", GetMarcTitle,
         MakeIso2709({{"001", "12"},
                      {"200",
                       "1 \x1F"
                       "aTitle\x1F"
                       "fA"},
                      {"210",
                       "  \x1F"
                       "aB"}})},
        {"MARC21", GetMarc21Title,
         MakeIso2709({{"001", "12"},
                      {"245",
                       "10\x1F"
                       "aTitle /\x1F"
                       "cA"}})},
    };
    for (const Case& c : cases) {
        for (size_t n = 0; n <= c.record.size(); ++n) {
            // The bytes of a std::string are followed by a terminator and perhaps spare capacity,
            // where an overrun could go unnoticed.
            const std::unique_ptr<char[]> exact(new char[n == 0 ? 1 : n]);
            std::copy_n(c.record.data(), n, exact.get());
            const std::string title = c.read(std::string_view(exact.get(), n));
            // A cut record may give nothing or the start of the title, such as "Tit"; different
            // text means that wrong bytes were taken.
            EXPECT_TRUE(title.empty() || std::string_view("Title").starts_with(title))
                << c.name << " " << n;
        }
    }
}

}  // namespace
}  // namespace verode::marc
