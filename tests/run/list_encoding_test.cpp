/*
 * Runs tables of byte strings through the three steps of reading a list: deciding its form,
 * finding where a piece of it may be cut, and turning its lines into catalogue text and back. The
 * first two tests work on bytes in memory. The others save the bytes through the fixture's Write
 * and pass on the path, so they also cover reading in pieces. The steps are tested apart: the line
 * reader is handed its form by the table, not by detection.
 */
#include "run/list_encoding.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "list_folder_test.h"
#include "run/text_files.h"

namespace verode::run {
namespace {

namespace fs = std::filesystem;

// "7 国书" (whose UTF-8 bytes also read as GBK), "7 中文" (whose UTF-8 bytes
// do not), and GBK text that is no UTF-8.
constexpr std::string_view kBothUtf8AndGbk = "7 \xE5\x9B\xBD\xE4\xB9\xA6\r\n";
// Read in twos the bytes are E4 B8, AD E6, 96 87, so no lead byte is left over; it is AD E6, a
// pair with no character assigned, that rules out GBK.
constexpr std::string_view kOnlyUtf8 = "7 \xE4\xB8\xAD\xE6\x96\x87\r\n";
// D6 opens a two-byte UTF-8 sequence, but D0 is no continuation byte.
constexpr std::string_view kOnlyGbk = "7 \xD6\xD0\xCE\xC4\r\n";

// A mark given as a plain literal ends at its first zero byte, so only marks without one may be
// passed that way.
std::string With(std::string_view mark, std::string_view rest) {
    return std::string(mark) + std::string(rest);
}

// The unit's length comes from the view, so units holding zero bytes, such as UTF-16 text, are
// repeated whole.
std::string Times(std::string_view unit, std::size_t count) {
    std::string out;
    out.reserve(unit.size() * count);
    for (std::size_t i = 0; i < count; ++i) {
        out += unit;
    }
    return out;
}

TEST(DetectListForm, DecidesByMarkSettingAndContent) {
    struct Case {
        const char* name;
        std::string bytes;
        ListEncoding setting;
        ListForm expected;
    };
    // The length is given because the text holds a zero byte: FF FE 37 00. The literal is split
    // because 7 is a hex digit and would be drawn into the \xFE escape.
    const std::string le(
        "\xFF\xFE"
        "7\0",
        4);
    // Split because \07 would be one octal escape; the bytes are FE FF 00 37.
    const std::string be(
        "\xFE\xFF\0"
        "7",
        4);
    // The rows fix an order of precedence. A UTF-16 mark beats even a GBK setting, while a UTF-8
    // mark beats Auto and UTF-16 but yields to GBK. Without a mark, Auto picks UTF-8 only for text
    // that does not also read as GBK, so ASCII and empty lists come out as GBK. With UTF-16 set
    // and no mark, the place of the zero byte gives the byte order: 37 00 is little-endian, 00 37
    // big-endian.
    const Case cases[] = {
        {"ASCII", "9787503717444\r\n", ListEncoding::Auto, ListForm::Gbk},
        {"GBK", std::string(kOnlyGbk), ListEncoding::Auto, ListForm::Gbk},
        {"UTF-8 that is no GBK", std::string(kOnlyUtf8), ListEncoding::Auto, ListForm::Utf8},
        {"either: GBK wins", std::string(kBothUtf8AndGbk), ListEncoding::Auto, ListForm::Gbk},
        {"either, with a UTF-8 mark", With("\xEF\xBB\xBF", kBothUtf8AndGbk), ListEncoding::Auto,
         ListForm::Utf8},
        {"either, set to UTF-8", std::string(kBothUtf8AndGbk), ListEncoding::Utf8, ListForm::Utf8},
        {"UTF-8 mark, set to GBK", With("\xEF\xBB\xBF", kOnlyUtf8), ListEncoding::Gbk,
         ListForm::Gbk},
        {"UTF-8 set to GBK", std::string(kOnlyUtf8), ListEncoding::Gbk, ListForm::Gbk},
        // One GBK line anywhere makes the whole list GBK.
        {"UTF-8 then a GBK line", With(kOnlyUtf8, kOnlyGbk), ListEncoding::Auto, ListForm::Gbk},
        {"UTF-16 LE mark", le, ListEncoding::Auto, ListForm::Utf16Le},
        {"UTF-16 BE mark", be, ListEncoding::Auto, ListForm::Utf16Be},
        {"UTF-16 mark beats a GBK setting", le, ListEncoding::Gbk, ListForm::Utf16Le},
        {"UTF-16 set, no mark", std::string("7\0", 2), ListEncoding::Utf16, ListForm::Utf16Le},
        {"UTF-16 set, no mark, big-endian",
         std::string("\0"
                     "7",
                     2),
         ListEncoding::Utf16, ListForm::Utf16Be},
        {"UTF-16 set, UTF-8 mark", With("\xEF\xBB\xBF", kOnlyUtf8), ListEncoding::Utf16,
         ListForm::Utf8},
        {"empty", "", ListEncoding::Auto, ListForm::Gbk},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DetectListForm(c.bytes, c.setting), c.expected) << c.name;
    }
}

TEST(WholeCharactersLength, NeverEndsInsideACharacter) {
    struct Case {
        const char* name;
        std::string bytes;
        ListForm form;
        std::size_t expected;
    };
    // The expected value is the length to keep; the rest waits for the next piece. In GB18030 a
    // digit byte after the lead announces four bytes, so a 95 32 82 is cut back to 1, not to 3.
    // Four continuation bytes without a lead cannot be the start of a character, as UTF-8 needs at
    // most three after its lead, so all 5 bytes count. D840 needs a second half and is held back;
    // DC00 alone can gain nothing from later bytes and stays.
    const Case cases[] = {
        {"GBK, whole", "a\xD6\xD0", ListForm::Gbk, 3},
        {"GBK, a lead byte at the end", "a\xD6", ListForm::Gbk, 1},
        {"GBK, a pair then a lead byte", "\xD6\xD0\xD6", ListForm::Gbk, 2},
        {"GB18030 four bytes, whole", "a\x95\x32\x82\x36", ListForm::Gbk, 5},
        {"GB18030 four bytes, three there", "a\x95\x32\x82", ListForm::Gbk, 1},
        {"GB18030 four bytes, two there", "a\x95\x32", ListForm::Gbk, 1},
        {"UTF-8, whole", "a\xE4\xB8\xAD", ListForm::Utf8, 4},
        {"UTF-8, two of three", "a\xE4\xB8", ListForm::Utf8, 1},
        {"UTF-8, three of four", "a\xF0\xA0\x80", ListForm::Utf8, 1},
        {"UTF-8, a lead byte at the end", "a\xC3", ListForm::Utf8, 1},
        {"UTF-8, no lead byte: no text to cut", "a\x80\x80\x80\x80", ListForm::Utf8, 5},
        {"empty", "", ListForm::Utf8, 0},
        {"UTF-16 LE, an odd byte", std::string("a\0b", 3), ListForm::Utf16Le, 2},
        {"UTF-16 LE, a pair without its second half", std::string("a\0\x40\xD8", 4),
         ListForm::Utf16Le, 2},
        {"UTF-16 LE, a whole pair", std::string("\x40\xD8\x00\xDC", 4), ListForm::Utf16Le, 4},
        {"UTF-16 BE, a pair without its second half", std::string("\0a\xD8\x40", 4),
         ListForm::Utf16Be, 2},
        {"UTF-16 BE, a low half alone is whole", std::string("\0a\xDC\x00", 4), ListForm::Utf16Be,
         4},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(WholeCharactersLength(c.bytes, c.form), c.expected) << c.name;
    }
}

using ListReadingTest = test::ListFolderTest;

TEST_F(ListReadingTest, DetectsOnTheWholeFile) {
    // The GBK line comes late: a decision on the first lines alone would read
    // the list as UTF-8 and garble it.
    std::string list;
    // Each line is 10 bytes, so the GBK line starts 50,000 bytes in.
    for (int i = 0; i < 5000; ++i) {
        list += kOnlyUtf8;
    }
    list += kOnlyGbk;
    EXPECT_EQ(DetectListFileForm(Write(list), ListEncoding::Auto), ListForm::Gbk);
    EXPECT_EQ(DetectListFileForm(Write(kOnlyUtf8), ListEncoding::Auto), ListForm::Utf8);
    // A file that cannot be opened gives the same answer as an empty list, not an error.
    EXPECT_EQ(DetectListFileForm((m_dir / "missing").string(), ListEncoding::Auto), ListForm::Gbk);
}

TEST_F(ListReadingTest, DetectsPieceByPieceWithoutJudgingACharacterCutInTwo) {
    // The file is read in pieces; over many lines, each a few bytes longer
    // than the one before, some piece ends inside a UTF-8 sequence and some
    // inside a GBK pair. A look that ends inside a character leaves it out,
    // and a first line longer than the look still has its mark read.
    const auto repeated = [](std::string_view line, std::size_t bytes) {
        std::string out;
        // The prefix runs through 0, 1 and 2 sevens, giving lines of 10, 11 and 12 bytes, 33 a
        // round. As 33 is odd, pieces of a power-of-two size end at shifting places within the
        // round. Only whole lines are added, so the result can pass the requested size by up to 11
        // bytes.
        for (int i = 0; out.size() < bytes; ++i) {
            out += std::string(static_cast<std::size_t>(i % 3), '7') + std::string(line);
        }
        return out;
    };
    // Has to match the detector's own limit, or the cases built on it no longer meet its edge.
    constexpr std::size_t kLook = 16 * 1024 * 1024;
    constexpr std::size_t kBeyondTheLook = kLook + 1024 * 1024;
    // UTF-8 lines up to the look's last byte, which begins a character.
    std::string lookEndsInACharacter = repeated(kOnlyUtf8, kLook - 4096);
    lookEndsInACharacter.resize(lookEndsInACharacter.rfind('\n') + 1);
    // Padding to one byte short of the look puts E4 at its last byte and B8 AD just beyond it.
    // Judged as it stands, that lone E4 would make the text broken UTF-8.
    lookEndsInACharacter.resize(kLook - 1, 'x');
    lookEndsInACharacter += "\xE4\xB8\xAD\r\n";
    struct Case {
        const char* name;
        std::string bytes;
        ListEncoding setting;
        ListForm expected;
    };
    const Case cases[] = {
        {"UTF-8", repeated(kOnlyUtf8, 2 << 20), ListEncoding::Auto, ListForm::Utf8},
        {"text that is both", repeated(kBothUtf8AndGbk, 2 << 20), ListEncoding::Auto,
         ListForm::Gbk},
        {"the look ends inside a character", lookEndsInACharacter, ListEncoding::Auto,
         ListForm::Utf8},
        {"UTF-16 mark before a line longer than the look",
         "\xFF\xFE" + Times(std::string("x\0", 2), kBeyondTheLook / 2), ListEncoding::Auto,
         ListForm::Utf16Le},
        {"big-endian without a mark, one line longer than the look",
         Times(std::string("\0x", 2), kBeyondTheLook / 2), ListEncoding::Utf16, ListForm::Utf16Be},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DetectListFileForm(Write(c.bytes), c.setting), c.expected) << c.name;
    }
}

TEST_F(ListReadingTest, LinesComeOutAsCatalogueTextAndGoBackInTheListsEncoding) {
    struct Case {
        const char* name;
        std::string bytes;
        ListForm form;
        std::vector<std::string> lines;      // catalogue text
        // For the UTF-16 forms the expected bytes are UTF-8.
        std::vector<std::string> originals;  // trimmed, as the list has them
    };
    // 中 and 𠀀 (U+20000), which GBK lacks.
    const std::string zhongGbk = "\xD6\xD0";
    // The four-byte GB18030 form, so catalogue text reaches beyond the two-byte pairs of GBK.
    const std::string rareGb = "\x95\x32\x82\x36";
    const std::string zhongUtf8 = "\xE4\xB8\xAD";
    const std::string rareUtf8 = "\xF0\xA0\x80\x80";
    // Marks never show up in the first line, a last line needs no line end, and a line end at the
    // very end adds no empty line. In the little-endian row 2D 4E is U+4E2D, and D840 DC00 joins
    // to U+20000. A lone odd byte still yields a line, with no text.
    const Case cases[] = {
        {"GBK",
         " 7" + zhongGbk + rareGb + " \r\n8",
         ListForm::Gbk,
         {" 7" + zhongGbk + rareGb + " ", "8"},
         {"7" + zhongGbk + rareGb, "8"}},
        {"UTF-8 with mark",
         "\xEF\xBB\xBF 7" + zhongUtf8 + rareUtf8 + "\r\n8\n",
         ListForm::Utf8,
         {" 7" + zhongGbk + rareGb, "8"},
         {"7" + zhongUtf8 + rareUtf8, "8"}},
        {"UTF-8, a broken line stays as its bytes",
         "7\xD6\xD0\n",
         ListForm::Utf8,
         {"7\xD6\xD0"},
         {"7\xD6\xD0"}},
        {"UTF-16 LE, mixed line ends",
         std::string("\xFF\xFE"
                     "7\0\x2D\x4E\x40\xD8\x00\xDC\r\0\n\0"
                     "8\0\n\0"
                     "9\0",
                     20),
         ListForm::Utf16Le,
         {"7" + zhongGbk + rareGb, "8", "9"},
         {"7" + zhongUtf8 + rareUtf8, "8", "9"}},
        {"UTF-16 BE, text after CR dropped",
         std::string("\xFE\xFF\0"
                     "7\0\r\0x\0\n\0"
                     "8",
                     12),
         ListForm::Utf16Be,
         {"7", "8"},
         {"7", "8"}},
        {"UTF-16, an unpaired surrogate is a replacement character, not a blank line",
         std::string("\xFF\xFE\x40\xD8\n\0"
                     "8\0",
                     8),
         ListForm::Utf16Le,
         {"\x84\x31\xA4\x37", "8"},
         {"\xEF\xBF\xBD", "8"}},
        {"UTF-16, an odd last byte",
         std::string("\xFF\xFE"
                     "8\0\n\0x",
                     7),
         ListForm::Utf16Le,
         {"8", ""},
         {"8", ""}},
    };
    for (const Case& c : cases) {
        LineReader reader(Write(c.bytes), c.form);
        std::vector<std::string> lines;
        std::vector<std::string> originals;
        for (std::string line; reader.ReadLine(line);) {
            lines.push_back(line);
            std::string trimmed = line;
            // An empty line passes through both steps: nothing is found, so the first erases to
            // the end, and the second, where npos + 1 wraps to 0, erases from the start.
            trimmed.erase(0, trimmed.find_first_not_of(' '));
            trimmed.erase(trimmed.find_last_not_of(' ') + 1);
            // Asked before the next ReadLine, while the reader still stands at this line.
            originals.push_back(reader.InListEncoding(trimmed));
        }
        EXPECT_TRUE(reader.Close()) << c.name;
        EXPECT_EQ(lines, c.lines) << c.name;
        EXPECT_EQ(originals, c.originals) << c.name;
    }
}

}  // namespace
}  // namespace verode::run
