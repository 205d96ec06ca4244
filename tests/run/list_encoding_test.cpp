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
constexpr std::string_view kOnlyUtf8 = "7 \xE4\xB8\xAD\xE6\x96\x87\r\n";
constexpr std::string_view kOnlyGbk = "7 \xD6\xD0\xCE\xC4\r\n";

std::string With(std::string_view mark, std::string_view rest) {
    return std::string(mark) + std::string(rest);
}

TEST(DetectListForm, DecidesByMarkSettingAndContent) {
    struct Case {
        const char* name;
        std::string bytes;
        ListEncoding setting;
        ListForm expected;
    };
    const std::string le(
        "\xFF\xFE"
        "7\0",
        4);
    const std::string be(
        "\xFE\xFF\0"
        "7",
        4);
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

using ListReadingTest = test::ListFolderTest;

TEST_F(ListReadingTest, DetectsOnTheWholeFile) {
    // The GBK line comes late: a decision on the first lines alone would read
    // the list as UTF-8 and garble it.
    std::string list;
    for (int i = 0; i < 5000; ++i) {
        list += kOnlyUtf8;
    }
    list += kOnlyGbk;
    EXPECT_EQ(DetectListFileForm(Write(list), ListEncoding::Auto), ListForm::Gbk);
    EXPECT_EQ(DetectListFileForm(Write(kOnlyUtf8), ListEncoding::Auto), ListForm::Utf8);
    EXPECT_EQ(DetectListFileForm((m_dir / "missing").string(), ListEncoding::Auto), ListForm::Gbk);
}

TEST_F(ListReadingTest, LinesComeOutAsCatalogueTextAndGoBackInTheListsEncoding) {
    struct Case {
        const char* name;
        std::string bytes;
        ListForm form;
        std::vector<std::string> lines;      // catalogue text
        std::vector<std::string> originals;  // trimmed, as the list has them
    };
    // 中 and 𠀀 (U+20000), which GBK lacks.
    const std::string zhongGbk = "\xD6\xD0";
    const std::string rareGb = "\x95\x32\x82\x36";
    const std::string zhongUtf8 = "\xE4\xB8\xAD";
    const std::string rareUtf8 = "\xF0\xA0\x80\x80";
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
            trimmed.erase(0, trimmed.find_first_not_of(' '));
            trimmed.erase(trimmed.find_last_not_of(' ') + 1);
            originals.push_back(reader.InListEncoding(trimmed));
        }
        EXPECT_TRUE(reader.Close()) << c.name;
        EXPECT_EQ(lines, c.lines) << c.name;
        EXPECT_EQ(originals, c.originals) << c.name;
    }
}

}  // namespace
}  // namespace verode::run
