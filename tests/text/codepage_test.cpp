#include "text/codepage.h"

#include <gtest/gtest.h>

namespace verode::text {
namespace {

// 中国 in GBK and in UTF-8.
constexpr std::string_view kZhongGuoGbk = "\xD6\xD0\xB9\xFA";
constexpr std::string_view kZhongGuoUtf8 = "\xE4\xB8\xAD\xE5\x9B\xBD";

TEST(Utf8ToGbk, ConvertsWellFormedText) {
    EXPECT_EQ(Utf8ToGbk("ISBN 978-7"), "ISBN 978-7");
    EXPECT_EQ(Utf8ToGbk(kZhongGuoUtf8), kZhongGuoGbk);
    EXPECT_EQ(Utf8ToGbk(std::string("a") + std::string(kZhongGuoUtf8) + "b"),
              std::string("a") + std::string(kZhongGuoGbk) + "b");
    EXPECT_EQ(Utf8ToGbk(""), "");
    // A long text crosses the converter's internal buffer many times.
    std::string longUtf8;
    std::string longGbk;
    for (int i = 0; i < 5000; ++i) {
        longUtf8 += kZhongGuoUtf8;
        longGbk += kZhongGuoGbk;
    }
    EXPECT_EQ(Utf8ToGbk(longUtf8), longGbk);
}

TEST(Utf8ToGbk, ReplacesCharactersThatGbkLacks) {
    // U+1F600 (an emoji) and U+00E9 é; GBK has no emoji, but has é (A8A6).
    EXPECT_EQ(Utf8ToGbk("a\xF0\x9F\x98\x80"
                        "b"),
              "a?b");
    EXPECT_EQ(Utf8ToGbk("\xC3\xA9"), "\xA8\xA6");
    EXPECT_EQ(Utf8ToGbk("\xE0\xB8\x81"
                        "\xE4\xB8\xAD"),
              "?\xD6\xD0");  // Thai ko kai, then 中
}

TEST(Utf8ToGbk, EmptiesTheWholeTextOnAnyMalformedSequence) {
    const std::string_view malformed[] = {
        "abc\x80",           // stray continuation byte
        "\xD6\xD0\xB9\xFA",  // GBK bytes, not UTF-8
        "ok \xE4\xB8",       // truncated at the end
        "\xE4\xB8"
        "x",                 // truncated in the middle
        "\xC0\xAF",          // overlong "/"
        "\xE0\x80\xAF",      // overlong, three bytes
        "\xED\xA0\x80",      // UTF-16 surrogate
        "\xF4\x90\x80\x80",  // above U+10FFFF
        "\xFF",              // never valid
    };
    for (const std::string_view s : malformed) {
        EXPECT_EQ(Utf8ToGbk(std::string("long valid prefix ") + std::string(s)), "")
            << testing::PrintToString(s);
    }
}

TEST(GbkToUtf8, ConvertsAndNeverFails) {
    EXPECT_EQ(GbkToUtf8(kZhongGuoGbk), kZhongGuoUtf8);
    EXPECT_EQ(GbkToUtf8("plain"), "plain");
    EXPECT_EQ(GbkToUtf8(""), "");
    // A lead byte at the very end, a lead byte before an invalid trail byte,
    // and 0xFF: each bad byte becomes U+FFFD and what follows survives.
    EXPECT_EQ(GbkToUtf8("a\xD6"), "a\xEF\xBF\xBD");
    EXPECT_EQ(GbkToUtf8("\xD6\x0A"
                        "b"),
              "\xEF\xBF\xBD\x0A"
              "b");
    EXPECT_EQ(GbkToUtf8(std::string("\xFF").append(kZhongGuoGbk)),
              std::string("\xEF\xBF\xBD").append(kZhongGuoUtf8));
}

TEST(CodePage, RoundTripsGbkText) {
    const std::string gbk = "\xCD\xBC\xCA\xE9\xB9\xDD MARC \xCA\xFD\xBE\xDD";  // 图书馆 MARC 数据
    EXPECT_EQ(Utf8ToGbk(GbkToUtf8(gbk)), gbk);
}

// Characters GBK lacks, as rare personal names carry them: 𠀀 U+20000 and
// 𡈼 U+2123C (four-byte GB18030), 䶮 U+4DAE and ḿ U+1E3F (two-byte GB18030).
struct Gb18030Case {
    const char* name;
    std::string_view utf8;
    std::string_view catalogue;
};
constexpr Gb18030Case kGb18030Cases[] = {
    {"GBK text keeps its bytes", "\xE4\xB8\xAD\xE5\x9B\xBD", "\xD6\xD0\xB9\xFA"},
    {"euro keeps the CP936 byte", "\xE2\x82\xAC", "\x80"},
    {"four-byte U+20000", "\xF0\xA0\x80\x80", "\x95\x32\x82\x36"},
    {"four-byte U+2123C", "\xF0\xA1\x88\xBC", "\x95\x35\xDB\x34"},
    {"two-byte U+4DAE", "\xE4\xB6\xAE", "\xFE\x9F"},
    {"two-byte U+1E3F", "\xE1\xB8\xBF", "\xA8\xBC"},
    {"emoji", "\xF0\x9F\x98\x80", "\x94\x39\xFC\x36"},
    {"mixed name", "\xE7\x8E\x8B\xF0\xA1\x88\xBC\xE4\xB6\xAE", "\xCD\xF5\x95\x35\xDB\x34\xFE\x9F"},
};

TEST(Utf8ToGb18030, KeepsGbkBytesAndEncodesTheRestInGb18030) {
    for (const Gb18030Case& c : kGb18030Cases) {
        EXPECT_EQ(Utf8ToGb18030(c.utf8), c.catalogue) << c.name;
    }
    EXPECT_EQ(Utf8ToGb18030("ISBN 7-5600"), "ISBN 7-5600");
    EXPECT_EQ(Utf8ToGb18030("\xD6\xD0"), "");  // malformed UTF-8 empties, as before
}

TEST(GbkToUtf8, ReadsGb18030SequencesBack) {
    for (const Gb18030Case& c : kGb18030Cases) {
        EXPECT_EQ(GbkToUtf8(c.catalogue), c.utf8) << c.name;
        EXPECT_TRUE(IsCatalogueText(c.catalogue)) << c.name;
    }
}

TEST(GbkToUtf8, HandlesWhereGbkAndGb18030Differ) {
    struct Case {
        const char* name;
        std::string_view catalogue;
        std::string_view utf8;
        bool clean;
    };
    const Case cases[] = {
        // GB18030 has no lone 0x80; Windows shows the euro sign, as before.
        {"lone 0x80", "a\x80z",
         "a\xE2\x82\xAC"
         "z",
         true},
        // User-defined areas: GB18030 maps them to private use, which shows
        // nothing; they stay unreadable, byte by byte as GBK left them.
        {"user area AAA1", "\xAA\xA1", "\xEF\xBF\xBD\xEF\xBF\xBD", false},
        {"user area F8A1", "\xF8\xA1", "\xEF\xBF\xBD\xEF\xBF\xBD", false},
        // A pair GBK leaves empty that GB18030 fills with a real character.
        {"GB18030 euro pair", "\xA2\xE3", "\xE2\x82\xAC", true},
        // Cut-off four-byte sequences and a bad third byte.
        {"four-byte cut at the end", "\x95\x32\x82", "\xEF\xBF\xBD\x32\xEF\xBF\xBD", false},
        {"four-byte with bad third byte", "\x95\x32\x20\x36", "\xEF\xBF\xBD\x32\x20\x36", false},
        {"0xFF", "\xFF", "\xEF\xBF\xBD", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GbkToUtf8(c.catalogue), c.utf8) << c.name;
        EXPECT_EQ(IsCatalogueText(c.catalogue), c.clean) << c.name;
    }
}

TEST(Utf16ToUtf8, DecodesBothByteOrdersAndRefusesBrokenText) {
    // "7中" then 𠀀 as a surrogate pair.
    const std::string le("7\0\x2D\x4E\x40\xD8\x00\xDC", 8);
    const std::string be(
        "\0"
        "7\x4E\x2D\xD8\x40\xDC\x00",
        8);
    EXPECT_EQ(Utf16ToUtf8(le, false), "7\xE4\xB8\xAD\xF0\xA0\x80\x80");
    EXPECT_EQ(Utf16ToUtf8(be, true), "7\xE4\xB8\xAD\xF0\xA0\x80\x80");
    EXPECT_FALSE(Utf16ToUtf8(std::string("7\0\x40", 3), false));  // odd length
    // A lone half of a pair is a replacement character, the rest is kept.
    EXPECT_EQ(Utf16ToUtf8(std::string("\x40\xD8"
                                      "7\0",
                                      4),
                          false),
              "\xEF\xBF\xBD"
              "7");                                                             // lone high half
    EXPECT_EQ(Utf16ToUtf8(std::string("\x00\xDC", 2), false), "\xEF\xBF\xBD");  // lone low half
    EXPECT_EQ(Utf16ToUtf8(std::string("\xD8\x40", 2), true), "\xEF\xBF\xBD");   // high half last
}

TEST(IsUtf8, TellsWellFormedUtf8) {
    EXPECT_TRUE(IsUtf8("plain"));
    EXPECT_TRUE(IsUtf8("\xE4\xB8\xAD\xF0\xA0\x80\x80"));
    EXPECT_FALSE(IsUtf8("\xD6\xD0\xB9\xFA"));
    EXPECT_FALSE(IsUtf8("\xE4\xB8"));
}

TEST(FindInCatalogueText, PassesOverTheSecondByteOfAChineseCharacter) {
    constexpr auto npos = std::string_view::npos;
    // 東 and 質 end in 0x7C, the byte of "|"; 𠀀 is a four-byte GB18030
    // sequence.
    const struct {
        std::string_view text;
        std::size_t from;
        std::size_t expected;
    } cases[] = {
        {"a|b", 0, 1},
        {"a|b|c", 2, 3},
        {"\x96\x7C\xD9\x7C", 0, npos},  // 東質
        {"\x96\x7C|a", 0, 2},           // 東 then a bar
        {"\xD6\xD0|\x96\x7C|", 3, 5},   // from after the first bar
        {"\x95\x32\x82\x36|", 0, 4},    // 𠀀 then a bar
        {"\x80|", 0, 1},                // the euro sign is one byte
        {"\xFF|", 0, 1},                // so is a byte that leads nothing
        {"\x96", 0, npos},              // a lead byte cut off at the end
        {"", 0, npos},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::string(c.text)) + " from " +
                     std::to_string(c.from));
        EXPECT_EQ(FindInCatalogueText(c.text, '|', c.from), c.expected);
    }
}

}  // namespace
}  // namespace verode::text
