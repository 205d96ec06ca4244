/*
 * Tests how GetIsbn13 turns a line of text into an ISBN-13, with and without its check-digit
 * option. A table gives both expected answers for each shape of input, and a randomised test then
 * checks the arithmetic: a number completed without the option must be the single candidate that
 * passes with it. Completion and checking thus hold each other to one rule, which the table pins
 * to fixed numbers.
 */
#include "isbn/isbn13.h"

#include <gtest/gtest.h>

#include <random>

namespace verode::isbn {
namespace {

// One input with both expected answers, where an empty string means that the line is refused. In
// these rows the two answers differ just where thirteen bytes are left after cleaning and the last
// is not the right check digit: 9780306406158 comes back as it is without the option and empty
// with it.
struct Case {
    const char* name;
    std::string_view line;
    std::string_view plain;    // without the check-digit option
    std::string_view checked;  // with it
};

// 0-306-40615-2 is ISBN 978-0-306-40615-7; 7-5037-1744-0 is 978-7-5037-1744-4.
const Case kCases[] = {
    // ISBN-10 forms: the own check character is dropped, never verified.
    {"isbn-10 with hyphens", "0-306-40615-2", "9780306406157", "9780306406157"},
    {"isbn-10 plain", "7503717440", "9787503717444", "9787503717444"},
    {"isbn-10 with a wrong check character", "0306406159", "9780306406157", "9780306406157"},
    {"isbn-10 with X", "030640615X", "9780306406157", "9780306406157"},
    {"isbn-10 with any tenth byte", "030640615?", "9780306406157", "9780306406157"},
    {"nine digits", "030640615", "9780306406157", "9780306406157"},
    {"nine digits with hyphens", "0-306-40615", "9780306406157", "9780306406157"},
    {"isbn-10 with a letter among the first nine", "03064O6152", "", ""},
    {"nine bytes with a letter", "03064061X", "", ""},
    // Twelve digits: only an EAN beginning with 97 is completed.
    {"twelve digits from 978", "978030640615", "9780306406157", "9780306406157"},
    {"twelve digits from 979", "979100000000", "9791000000008", "9791000000008"},
    {"twelve digits from 977", "977123456789", "9771234567898", "9771234567898"},
    {"twelve digits not from 97", "123456789012", "", ""},
    {"twelve bytes from 97 with a letter", "97803064061X", "", ""},
    // Thirteen bytes come back unchanged; the option tests the last one.
    {"isbn-13 with hyphens", "978-0-306-40615-7", "9780306406157", "9780306406157"},
    {"isbn-13 wrong check digit", "9780306406158", "9780306406158", ""},
    {"twelve digits and X", "978030640615X", "978030640615X", ""},
    {"thirteen digits from 979", "9791000000008", "9791000000008", "9791000000008"},
    {"thirteen digits of any prefix", "1234567890128", "1234567890128", "1234567890128"},
    {"thirteen digits of any prefix, wrong check", "1234567890120", "1234567890120", ""},
    {"thirteen bytes with a letter among the twelve", "97803064O6157", "", ""},
    // Longer text: the first twelve digits and a computed check digit.
    {"isbn-13 and further text", "9780306406158 (pbk.)", "9780306406157", "9780306406157"},
    {"isbn-13 and price", "9787503717440 CNY68.00", "9787503717444", "9787503717444"},
    {"fourteen digits", "97803064061599", "9780306406157", "9780306406157"},
    {"isbn-10 and further text", "7503717440 (pbk.)", "", ""},
    {"long text not from 97", "12345678901234", "", ""},
    {"long text from 97 with a letter among the twelve", "97803064061a  more", "", ""},
    // Cleaning: trimming and hyphen removal only.
    {"surrounding blanks and tabs", " \t9780306406157\r\n", "9780306406157", "9780306406157"},
    {"surrounding control bytes",
     "\x01"
     "0306406152\x1F",
     "9780306406157", "9780306406157"},
    {"blank inside", "978 0306406157", "", ""},
    {"dot inside", "978.030640615", "", ""},
    {"hyphens only", "----", "", ""},
    // Lengths that are no ISBN.
    {"empty", "", "", ""},
    {"eight digits", "03064061", "", ""},
    {"eleven digits", "97803064061", "", ""},
    {"eleven after hyphen removal", "978-03064061-", "", ""},
    {"chinese text", "\xCA\xE9\xC3\xFB", "", ""},
};

TEST(GetIsbn13, RecognisesEachFormAndRejectsEverythingElse) {
    for (const Case& c : kCases) {
        EXPECT_EQ(GetIsbn13(c.line, false), c.plain) << c.name;
        EXPECT_EQ(GetIsbn13(c.line, true), c.checked) << c.name << " (check digit)";
    }
}

TEST(GetIsbn13, ExactlyOneThirteenthDigitPassesTheCheck) {
    // The seed is fixed so that a failing number turns up again in the next run.
    std::mt19937 random(20261215);
    std::uniform_int_distribution<int> digit(0, 9);
    for (int round = 0; round < 2000; ++round) {
        // Twelve digits are completed only when they begin with 97, as the table shows; the other
        // ten are free.
        std::string twelve = "97";
        for (int i = 0; i < 10; ++i) {
            twelve.push_back(static_cast<char>('0' + digit(random)));
        }
        const std::string completed = GetIsbn13(twelve, false);
        // Ends the test on a short answer, because completed[12] is read below.
        ASSERT_EQ(completed.size(), 13u) << twelve;
        ASSERT_EQ(completed.substr(0, 12), twelve);
        int passing = 0;
        // The weights are 1 and 3 in turn and the thirteenth digit has weight 1, so the ten
        // candidates give ten different remainders modulo 10, and one sum is a multiple of 10. For
        // 978030640615 the twelve digits sum to 93, which leaves 7.
        for (char last = '0'; last <= '9'; ++last) {
            const std::string candidate = twelve + last;
            if (!GetIsbn13(candidate, true).empty()) {
                ++passing;
                EXPECT_EQ(last, completed[12]) << twelve;
            }
        }
        EXPECT_EQ(passing, 1) << twelve;
        // The same book written as an ISBN-10 reaches the same ISBN-13.
        if (twelve.compare(0, 3, "978") == 0) {
            // The nine digits after 978 are those of the ISBN-10. X can serve as the tenth byte
            // for any of them, since that byte is dropped unverified even with the option on.
            EXPECT_EQ(GetIsbn13(twelve.substr(3) + "X", true), completed) << twelve;
        }
    }
}

}  // namespace
}  // namespace verode::isbn
