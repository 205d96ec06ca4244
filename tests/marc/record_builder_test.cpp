/*
 * Checks the records of RecordBuilder byte for byte against records put together from a list of
 * expected fields. Agency name and clock are fixed, so the generated 001 and 801 are known in
 * advance; small helpers write them and the subfields. The first test compares the builder and
 * MakeIso2709 with one record written out by hand, and the later ones rest on MakeIso2709 for what
 * they expect. They cover ordering, choice of fields, dates, stray control bytes, the size limits
 * and the reuse of one builder.
 */
#include "marc/record_builder.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "iso2709_reader.h"
#include "marc/title_reader.h"

namespace verode::marc {
namespace {

using testutil::Field;
using testutil::MakeIso2709;
using testutil::ReadIso2709;

constexpr char kAgency[] = "TEST AGENCY";
// Month, day, hour, minute and second have one digit each, so a missing leading zero would show:
// the record must hold 20260305 and 090702.
constexpr LocalDateTime kNow{2026, 3, 5, 9, 7, 2};

RecordBuilder FixedBuilder() {
    return RecordBuilder(kAgency, [] { return kNow; });
}

// The std::string around the delimiter makes the plus a concatenation; a bare literal plus a char
// would move a pointer.
std::string Sf(char code, std::string_view data) {
    return std::string("\x1F") + code + std::string(data);
}

// The time part is that of kNow, so a test with a 005 passes just the two year digits, such as 19
// for 2019.
Field Generated001(std::string_view yearDigits = "26") {
    return {"001", "0" + std::string(yearDigits) + "090702"};
}

Field Generated801(std::string_view date = "20260305") {
    return {"801", " 0" + Sf('a', "CN") + Sf('b', kAgency) + Sf('c', date)};
}

// Makes a new builder for each call, so that no case can depend on the one before it.
std::string Build(std::string_view lines) {
    return FixedBuilder().BookDataToBookMarc(lines);
}

TEST(RecordBuilder, EmptyInputGivesOnlyTheGeneratedFields) {
    // Leader 24, two directory entries of 12 and a terminator give the base 49. The 001 takes 10
    // bytes and the 801 takes 30, each with its terminator, and the record terminator brings the
    // length to 90. The literals break after each \x1F because a, b and c are hex digits and would
    // be read into the escape.
    const std::string expected =
        "00090nam0 2200049   450 "
        "001001000000"
        "801003000010"
        "\x1E"
        "026090702\x1E"
        " 0\x1F"
        "aCN\x1F"
        "bTEST AGENCY\x1F"
        "c20260305\x1E"
        "\x1D";
    EXPECT_EQ(Build(""), expected);
    // Ties MakeIso2709 to the same handwritten bytes, so that the tests below can use it for their
    // expectations.
    EXPECT_EQ(MakeIso2709({Generated001(), Generated801()}), expected);
}

TEST(RecordBuilder, BuildsFieldsInTagOrderWithSubfieldsInTableOrder) {
    struct Case {
        const char* name;
        std::string lines;
        std::vector<Field> fields;
    };
    const std::string date = "20260305";
    const Case cases[] = {
        {"title then author",
         "2001 |aTitle|fAuthor",
         {Generated001(), {"200", "1 " + Sf('a', "Title") + Sf('f', "Author")}, Generated801()}},
        {"author before title in the source",
         "2001 |fAuthor|aTitle",
         {Generated001(), {"200", "1 " + Sf('a', "Title") + Sf('f', "Author")}, Generated801()}},
        {"pinyin title sorts right after the title",
         "2001 |fF|AA|aa|9x",
         {Generated001(),
          {"200", "1 " + Sf('a', "a") + Sf('A', "A") + Sf('9', "x") + Sf('f', "F")},
          Generated801()}},
        {"repeated $x ordered by text",
         "606 0|aX|xB|xA",
         {Generated001(),
          {"606", " 0" + Sf('a', "X") + Sf('x', "A") + Sf('x', "B")},
          Generated801()}},
        {"repeated $x compared without case",
         "606 0|aX|xb|xA|xC",
         {Generated001(),
          {"606", " 0" + Sf('a', "X") + Sf('x', "A") + Sf('x', "b") + Sf('x', "C")},
          Generated801()}},
        {"equal texts keep their source order",
         "606 0|xabc|xABC|xAbc",
         {Generated001(),
          {"606", " 0" + Sf('x', "abc") + Sf('x', "ABC") + Sf('x', "Abc")},
          Generated801()}},
        {"700 $9 comes last",
         "700 0|9zhang san|aZhang|4zhu",
         {Generated001(),
          {"700", " 0" + Sf('a', "Zhang") + Sf('4', "zhu") + Sf('9', "zhang san")},
          Generated801()}},
        {"701 $9 comes third",
         "701 0|9zhang san|aZhang|4zhu",
         {Generated001(),
          {"701", " 0" + Sf('a', "Zhang") + Sf('9', "zhang san") + Sf('4', "zhu")},
          Generated801()}},
        {"856 codes share order 0 and sort by code after the indicators",
         "85640|zNote|uhttp://a/b|aHost",
         {Generated001(),
          Generated801(),
          {"856", "40" + Sf('a', "Host") + Sf('u', "http://a/b") + Sf('z', "Note")}}},
        {"unknown codes after known ones, upper after lower",
         "2001 |QQ|qq|aT",
         {Generated001(),
          {"200", "1 " + Sf('a', "T") + Sf('q', "q") + Sf('Q', "Q")},
          Generated801()}},
        {"fields in tag order, equal tags in line order",
         "6060 |aZ\r\n2001 |aT\r\n6060 |aA\r\n010  |a7-5037-1744-0|dCNY68.00",
         {Generated001(),
          {"010", "  " + Sf('a', "7-5037-1744-0") + Sf('d', "CNY68.00")},
          {"200", "1 " + Sf('a', "T")},
          {"606", "0 " + Sf('a', "Z")},
          {"606", "0 " + Sf('a', "A")},
          Generated801()}},
        {"control fields carry no indicators or delimiters",
         "005  20180625022747.0\r\n003  http://id|x",
         {{"001", "0" + std::string("18") + "090702"},
          {"003", "  " + Sf('t', "tp://id") + Sf('x', "")},
          {"005", "20180625022747.0"},
          Generated801("20180625")}},
        {"value blanks trimmed, commas kept",
         "2001 |a  A, B  |f,C,",
         {Generated001(), {"200", "1 " + Sf('a', "A, B") + Sf('f', ",C,")}, Generated801()}},
        {"two bars in a row give a blank code with no data",
         "2001 |aT||fA",
         {Generated001(),
          {"200", "1 " + Sf('a', "T") + Sf('f', "A") + Sf(' ', "")},
          Generated801()}},
        {"a blank code starts a new field of the same tag",
         "2001 |aT| 01rest",
         {Generated001(), {"200", "1 " + Sf('a', "T")}, {"200", "01"}, Generated801()}},
        {"a data tag without subfields keeps blank indicators",
         "215",
         {Generated001(), {"215", "  "}, Generated801()}},
        {"a line too short for its first bar",
         "215|a",
         {Generated001(), {"215", "|a" + Sf(' ', "")}, Generated801()}},
        {"empty control field is left out",
         "003  \r\n2001 |aT",
         {Generated001(), {"200", "1 " + Sf('a', "T")}, Generated801()}},
        {"last line may end with a line break",
         "2001 |aT\r\n",
         {Generated001(), {"200", "1 " + Sf('a', "T")}, Generated801()}},
        {"GBK text sorts after ASCII",
         "606 0|x\xD6\xD0\xB9\xFA|xZ",
         {Generated001(),
          {"606", " 0" + Sf('x', "Z") + Sf('x', "\xD6\xD0\xB9\xFA")},
          Generated801()}},
        {"a Chinese character ending in the bar's byte is no subfield mark",
         // 東方之質, whose 東 and 質 end in 0x7C.
         "2001 |a\x96\x7C\xB7\xBD\xD6\xAE\xD9\x7C|f\xD6\xD0",
         {Generated001(),
          {"200", "1 " + Sf('a', "\x96\x7C\xB7\xBD\xD6\xAE\xD9\x7C") + Sf('f', "\xD6\xD0")},
          Generated801()}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Build(c.lines), MakeIso2709(c.fields)) << c.name;
    }
}

TEST(RecordBuilder, TakesOverOnlyTheFieldsItShould) {
    // The bare "2" of the last line is a tag below "800": it is taken over,
    // and its item's prefix reads as tag "201".
    const std::string lines =
        "LDR  01576nam0 2200409   4500\r\n"
        "001  990002180740203961\r\n"
        "FMT  BK\r\n"
        "0101 |a1\r\n"
        "7990 |aNo\r\n"
        "8010 |aCN|bOTHER\r\n"
        "830  |aNo\r\n"
        "85640|uhttp://x\r\n"
        "905  |aNo\r\n"
        "SYS  000218074\r\n"
        "\r\n"
        "2";
    // Tags are compared as text, so LDR, FMT and SYS lie above 800 and are dropped like 830 and
    // 905. The source's 001 and 801 give way to the generated ones. The last line is the twelfth,
    // and 2 followed by its sequence 012 reads as 201.
    EXPECT_EQ(Build(lines), MakeIso2709({Generated001(),
                                         {"010", "1 " + Sf('a', "1")},
                                         {"201", "  "},
                                         {"799", "0 " + Sf('a', "No")},
                                         Generated801(),
                                         {"856", "40" + Sf('u', "http://x")}}));
}

TEST(RecordBuilder, DateOf005BecomesTheRecordDate) {
    struct Case {
        const char* name;
        std::string lines;
        std::vector<Field> fields;
    };
    // The first eight bytes of the 005 become the date in 801, and digits three and four of it the
    // year in 001; the time in 001 still comes from the clock, not from the 005. The blank 005
    // yields a date but no field, as an empty control field is left out.
    const Case cases[] = {
        {"full date and time",
         "005  20190717101010.0",
         {{"001", "019090702"}, {"005", "20190717101010.0"}, Generated801("20190717")}},
        {"four digits filled with ones",
         "005  2019",
         {{"001", "019090702"}, {"005", "2019"}, Generated801("20191111")}},
        {"a later 005 wins",
         "005  20190717\r\n005  20010203",
         {{"001", "001090702"},
          {"005", "20190717"},
          {"005", "20010203"},
          Generated801("20010203")}},
        {"a blank 005 gives a date of ones",
         "005  ",
         {{"001", "011090702"}, Generated801("11111111")}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Build(c.lines), MakeIso2709(c.fields)) << c.name;
    }
}

TEST(RecordBuilder, WritesLineBreaksInsideValuesAsBlanks) {
    // A lone CR or LF is no line break: it stays in its value and must not
    // split the record's line in the records file.
    const std::string record = Build("2001 |aTi\rtle|fA\nB\r\n300  |aNote\n\rNote");
    // LF followed by CR is not a line break either: each byte becomes a blank of its own, which
    // gives the two blanks in Note  Note.
    EXPECT_EQ(record, MakeIso2709({Generated001(),
                                   {"200", "1 " + Sf('a', "Ti tle") + Sf('f', "A B")},
                                   {"300", "  " + Sf('a', "Note  Note")},
                                   Generated801()}));
}

TEST(RecordBuilder, WritesSeparatorBytesInsideValuesAsBlanks) {
    // Raw separators in a source value must not end a field, a subfield or the
    // record before its directory says so.
    const std::string record = Build(
        "2001 |aA\x1E"
        "B\x1F"
        "cC\x1D|fF\r\n005  2019\x1E");
    // The \x1D before |f and the \x1E after 2019 leave no blank behind, so the bytes must be
    // replaced before the values are trimmed.
    EXPECT_EQ(record, MakeIso2709({{"001", "019090702"},
                                   {"005", "2019"},
                                   {"200", "1 " + Sf('a', "A B cC") + Sf('f', "F")},
                                   Generated801("20191111")}));
    EXPECT_TRUE(ReadIso2709(record).problems.empty());
}

TEST(RecordBuilder, SequenceNumbersWrapAfter999Lines) {
    // Line 1000 gets sequence 000 and so sorts before line 1 of its tag.
    std::string lines = "3001 |afirst\r\n";
    // These 998 lines bring the final one to number 1000. Their own tag keeps them out of the
    // order of the two 300 fields.
    for (int i = 2; i <= 999; ++i) {
        lines += "320\r\n";  // dropped at assembly: no content
    }
    lines += "3001 |alast";
    std::vector<Field> fields = {
        Generated001(), {"300", "1 " + Sf('a', "last")}, {"300", "1 " + Sf('a', "first")}};
    // A line with a bare data tag comes back as a field of two blank indicators.
    for (int i = 2; i <= 999; ++i) {
        fields.push_back({"320", "  "});
    }
    fields.push_back(Generated801());
    EXPECT_EQ(Build(lines), MakeIso2709(fields));
}

TEST(RecordBuilder, RefusesRecordsBeyondTheIso2709Widths) {
    const auto fieldOf = [](size_t contentBytes) {
        // "1 " + delimiter + code + value: four bytes around the value.
        return "3001 |a" + std::string(contentBytes - 4, 'x');
    };
    // 9998 bytes and the field terminator make 9999, the largest length that four digits hold; one
    // byte more and the builder returns an empty string.
    const std::string largest = Build(fieldOf(9998));
    ASSERT_FALSE(largest.empty());
    EXPECT_TRUE(ReadIso2709(largest).problems.empty());
    EXPECT_EQ(Build(fieldOf(9999)), "");

    std::string many;
    // Ten fields take 9901 bytes each with their terminators. With 40 bytes for 001 and 801, a
    // base of 169 for twelve entries and the record terminator, the record has 99220 bytes.
    for (int i = 0; i < 10; ++i) {
        many += fieldOf(9900) + "\r\n";
    }
    const std::string nearlyFull = Build(many);
    ASSERT_FALSE(nearlyFull.empty());
    EXPECT_LE(nearlyFull.size(), 99999u);
    EXPECT_TRUE(ReadIso2709(nearlyFull).problems.empty());
    // An eleventh field adds 9901 bytes and a directory entry of 12, which makes 109133, more than
    // the five digits of the length can say.
    EXPECT_EQ(Build(many + fieldOf(9900)), "");
}

TEST(RecordBuilder, BuildsAreIndependentOfEachOther) {
    RecordBuilder builder = FixedBuilder();
    const std::string first = builder.BookDataToBookMarc("005  20190717\r\n2001 |aOne");
    // Has no 005 of its own, so a date left over from the first build would show in its 801 and
    // 001.
    const std::string second = builder.BookDataToBookMarc("2001 |aTwo");
    EXPECT_EQ(second,
              MakeIso2709({Generated001(), {"200", "1 " + Sf('a', "Two")}, Generated801()}));
    EXPECT_EQ(first, MakeIso2709({{"001", "019090702"},
                                  {"005", "20190717"},
                                  {"200", "1 " + Sf('a', "One")},
                                  Generated801("20190717")}));
}

TEST(RecordBuilder, ReadsTheClockForDateAndTime) {
    // Each part of this time differs from kNow, so a record that did not take them from the clock
    // passed in would fail.
    RecordBuilder builder("A", [] { return LocalDateTime{1999, 12, 31, 23, 59, 58}; });
    EXPECT_EQ(builder.BookDataToBookMarc(""),
              MakeIso2709({{"001", "099235958"},
                           {"801", " 0" + Sf('a', "CN") + Sf('b', "A") + Sf('c', "19991231")}}));
}

}  // namespace
}  // namespace verode::marc
