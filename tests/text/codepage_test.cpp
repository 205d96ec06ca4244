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

}  // namespace
}  // namespace verode::text
