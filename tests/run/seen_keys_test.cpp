#include "run/seen_keys.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>

namespace verode::run {
namespace {

TEST(SeenKeys, OneBookUnderEveryFormOfItsIsbn) {
    SeenKeys seen;
    EXPECT_FALSE(seen.CheckAndAdd("9787503717444"));
    EXPECT_TRUE(seen.CheckAndAdd("9787503717444"));
    EXPECT_TRUE(seen.CheckAndAdd("9797503717441"));  // the 979 twin
    EXPECT_TRUE(seen.CheckAndAdd("978750371744X"));  // another last byte
    EXPECT_FALSE(seen.CheckAndAdd("9787503717451"));
    EXPECT_FALSE(seen.CheckAndAdd("9780000000002"));  // key 0
    EXPECT_TRUE(seen.CheckAndAdd("9790000000001"));
    EXPECT_FALSE(seen.CheckAndAdd("9789999999991"));  // the largest key
    EXPECT_TRUE(seen.CheckAndAdd("9789999999991"));
}

TEST(SeenKeys, AgreesWithASetOverManyKeys) {
    // Enough keys to grow the table many times, with repeats among them.
    std::mt19937 random(7);
    std::uniform_int_distribution<int> key(0, 999999);
    std::set<int> reference;
    SeenKeys seen;
    for (int i = 0; i < 300000; ++i) {
        const int k = key(random) * 1000 + (i % 7);
        char isbn[16];
        std::snprintf(isbn, sizeof isbn, "978%09d0", k);
        ASSERT_EQ(seen.CheckAndAdd(isbn), !reference.insert(k).second) << isbn;
    }
}

}  // namespace
}  // namespace verode::run
