/*
 * Runs GetIsbn10 over a table of ISBN-13 texts and compares each answer with the ISBN-10 expected
 * for it, an empty string standing for no answer.
 */
#include "isbn/isbn10.h"

#include <gtest/gtest.h>

namespace verode::isbn {
namespace {

TEST(GetIsbn10, GivesTheTenDigitFormOfA978Isbn) {
    struct Case {
        const char* name;
        std::string_view isbn13;
        std::string_view isbn10;
    };
    // The check character lifts the sum of the nine digits, weighted 10 down to 2, to a multiple
    // of 11: 030640615 sums to 130, so 2 makes 132, while 080442957 sums to 199 and needs 10,
    // written X.
    const Case cases[] = {
        {"check digit 2", "9780306406157", "0306406152"},
        {"check digit 0 (the sum a multiple of 11)", "9787503717444", "7503717440"},
        {"check character X", "9780804429573", "080442957X"},
        {"hyphens", "978-7-5037-1744-4", "7503717440"},
        // The ISBN-13's own check digit plays no part.
        {"wrong isbn-13 check digit", "9780306406158", "0306406152"},
        {"979 has no isbn-10", "9791000000008", ""},
        {"other prefixes have none", "9771234567898", ""},
        {"twelve digits", "978030640615", ""},
        {"fourteen digits", "97803064061570", ""},
        {"a letter among the nine", "97803064O6157", ""},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GetIsbn10(c.isbn13), c.isbn10) << c.name;
    }
}

}  // namespace
}  // namespace verode::isbn
