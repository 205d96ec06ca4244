/*
 * Pins down the byte-string helpers with tables of inputs and results: substring and search with
 * positions from 1, trimming, comparison without regard to ASCII case, and strict integer parsing.
 * The helpers work on bytes, so several cases use GBK text to show that values above 127 are
 * treated as plain data and not as letters or blanks.
 */
#include "text/byte_string.h"

#include <gtest/gtest.h>

#include <limits>

namespace verode::text {
namespace {

// A start below 1 is moved to 1 while the count stays whole: start 0 with count 3 gives "abc", not
// "ab". The last case cuts across two characters of two bytes each, taking the second byte of one
// and the first of the other.
TEST(Substring, FollowsTheOneBasedClippingRules) {
    struct Case {
        const char* name;
        std::string_view s;
        long long start;
        long long count;
        std::string_view expected;
    };
    const Case cases[] = {
        {"from the first byte", "abcdef", 1, 3, "abc"},
        {"from the middle", "abcdef", 3, 2, "cd"},
        {"count past the end is clipped", "abcdef", 5, 100, "ef"},
        {"last byte", "abcdef", 6, 1, "f"},
        {"start just beyond the end", "abcdef", 7, 1, ""},
        {"start far beyond the end", "abcdef", 1000, 1, ""},
        {"start 0 counts as 1 without shortening count", "abcdef", 0, 3, "abc"},
        {"negative start counts as 1", "abcdef", -5, 2, "ab"},
        {"count 0", "abcdef", 2, 0, ""},
        {"negative count", "abcdef", 2, -1, ""},
        {"empty text", "", 1, 5, ""},
        {"bytes, not characters", "\xD6\xD0\xCE\xC4", 2, 2, "\xD0\xCE"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(substring(c.s, c.start, c.count), c.expected) << c.name;
    }
    // Without a count the rest of the text is taken: start 4 of six bytes leaves three, and start
    // 7 is already past the end.
    EXPECT_EQ(substringFrom("abcdef", 4), "def");
    EXPECT_EQ(substringFrom("abcdef", 0), "abcdef");
    EXPECT_EQ(substringFrom("abcdef", 7), "");
}

// As positions start at 1, 0 is free to mean "not found". An empty needle gives 0 as well, unlike
// string_view::find, which finds it at the very start.
TEST(Find, GivesOneBasedPositionOrZero) {
    struct Case {
        std::string_view needle;
        std::string_view s;
        long long expected;
    };
    // The first match counts, so "bc" in "abcbc" is at 2 and not 4. The literals with \x1F are
    // split because a following "a" or "b" would be read as another hex digit; in the last case
    // the needle begins at byte 5.
    const Case cases[] = {
        {"a", "abc", 1},
        {"c", "abc", 3},
        {"bc", "abcbc", 2},
        {"x", "abc", 0},
        {"", "abc", 0},
        {"a", "", 0},
        {"", "", 0},
        {"abcd", "abc", 0},
        {"\x1F"
         "a",
         "12\x1F"
         "b\x1F"
         "a",
         5},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(find(c.needle, c.s), c.expected) << "'" << c.needle << "' in '" << c.s << "'";
    }
}

TEST(Trim, RemovesEveryByteUpToBlankAtBothEnds) {
    // The control bytes 0x01, 0x1E and 0x1F go along with the blanks, being below 0x20.
    EXPECT_EQ(trim(" \t\r\n abc \x01\x1F\x1E "), "abc");
    EXPECT_EQ(trim("a b"), "a b");
    EXPECT_EQ(trim(" \t \r\n"), "");
    EXPECT_EQ(trim(""), "");
    // GBK bytes are all above 127 and must survive, even at the ends.
    EXPECT_EQ(trim(" \xD6\xD0\xB9\xFA "), "\xD6\xD0\xB9\xFA");
    // 0x7F and 0x80 lie just above the trimmed range. Where char is signed, 0x80 is negative, and
    // a signed comparison with the blank would cut it off.
    EXPECT_EQ(trim("\x7F"
                   "a\x80"),
              "\x7F"
              "a\x80");
}

// Lengths must agree too: "close" is only the beginning of "closed".
TEST(EqualsIgnoringAsciiCase, FoldsOnlyAsciiLetters) {
    const struct {
        const char* a;
        const char* b;
        bool equal;
    } cases[] = {
        {"Close", "close", true},
        {"HTTPS://", "https://", true},
        {"close", "closed", false},
        {"[", "{", false},  // 0x5B and 0x7B differ by 32 but are no letters
        // GBK bytes are compared as they are: 0xC1 and 0xE1 differ by 32.
        {"\xC1\xA2", "\xE1\xA2", false},
        {"\xD6\xD0", "\xD6\xD0", true},
        {"", "", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(equalsIgnoringAsciiCase(c.a, c.b), c.equal) << c.a << " / " << c.b;
    }
}

// The form is blanks, at most one sign, then digits up to the very end. Leading zeros do not mean
// octal, so "00049" is 49, while a tab in front or a blank behind is refused.
TEST(ParseInt, AcceptsOnlyBlanksSignAndDigits) {
    struct Case {
        std::string_view text;
        std::optional<std::int32_t> expected;
    };
    // Both 32-bit limits are accepted and the values one beyond them refused. The twenty nines
    // exceed 64 bits as well, so an overflow in a wider type must not slip through.
    const Case cases[] = {
        {"0", 0},
        {"42", 42},
        {"00049", 49},
        {" -7", -7},
        {"   +15", 15},
        {"-0", 0},
        {"2147483647", std::numeric_limits<std::int32_t>::max()},
        {"-2147483648", std::numeric_limits<std::int32_t>::min()},
        {"2147483648", std::nullopt},
        {"-2147483649", std::nullopt},
        {"99999999999999999999", std::nullopt},
        {"", std::nullopt},
        {" ", std::nullopt},
        {"+", std::nullopt},
        {"-", std::nullopt},
        {"12 ", std::nullopt},
        {"1a", std::nullopt},
        {"1.5", std::nullopt},
        {"\t12", std::nullopt},
        {"- 3", std::nullopt},
        {"+-3", std::nullopt},
        {"0x10", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parseInt(c.text), c.expected) << "'" << c.text << "'";
    }
}

}  // namespace
}  // namespace verode::text
