/*
 * Passes pairs of ISBN spellings through GetIsbn13 and then DuplicateKey, and checks that the two
 * keys are equal exactly when the row says so.
 */
#include "isbn/duplicate_key.h"

#include <gtest/gtest.h>

#include <string>

#include "isbn/isbn13.h"

namespace verode::isbn {
namespace {

// Lines of an ISBN list, normalised as a run normalises them, and whether
// their keys say they are one book.
TEST(DuplicateKey, MeetsOneBookUnderEveryFormOfItsIsbn) {
    struct Case {
        const char* name;
        std::string_view first;
        std::string_view second;
        bool sameBook;
    };
    // The rows fix which digits count: the fourth to the twelfth, 750371744 in 9787503717444. A
    // changed prefix or last digit still matches, while a change in the fourth or twelfth digit
    // does not.
    const Case cases[] = {
        {"isbn-10 and its isbn-13", "7-5037-1744-0", "978-7-5037-1744-4", true},
        {"the 979 twin", "9787503717444", "9797503717441", true},
        {"a mistyped check digit", "9787503717444", "9787503717440", true},
        {"nine digits and the isbn-10", "750371744", "7503717440", true},
        {"the next book of the publisher", "9787503717444", "9787503717451", false},
        {"one digit apart at the start of the key", "9787503717444", "9788503717441", false},
        {"one digit apart at the end of the key", "9787503717444", "9787503717437", false},
    };
    for (const Case& c : cases) {
        const std::string first = GetIsbn13(c.first, false);
        const std::string second = GetIsbn13(c.second, false);
        // Checked before the keys are compared, since two inputs that both failed to normalise
        // could otherwise agree and pass a sameBook row.
        ASSERT_EQ(first.size(), 13u) << c.name;
        ASSERT_EQ(second.size(), 13u) << c.name;
        EXPECT_EQ(DuplicateKey(first) == DuplicateKey(second), c.sameBook) << c.name;
    }
}

}  // namespace
}  // namespace verode::isbn
