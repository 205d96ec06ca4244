/*
 * Checks the hashing, the verifying and the remembering checker from the outside: hashes come from
 * HashPassword at a low cost, go into VerifyPassword as stored text, and then into a
 * PasswordChecker whose calls share one memory. The calls to the checker build on one another, so
 * their order is part of the test.
 */
#include "store/password_hash.h"

#include <gtest/gtest.h>

#include <string>

namespace verode::service {
namespace {

constexpr int kCost = 1;

TEST(HashPassword, GivesSaltedYescryptThatOnlyTheRightPasswordMatches) {
    const std::string password = "s3cret\xC3\xDC\xC2\xEB";  // "s3cret密码" in GBK
    const auto first = HashPassword(password, kCost);
    const auto second = HashPassword(password, kCost);
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->rfind("$y$", 0), 0u);
    EXPECT_NE(*first, *second) << "each hash has its own salt";
    EXPECT_EQ(first->find("s3cret"), std::string::npos);

    EXPECT_TRUE(VerifyPassword(password, *first));
    EXPECT_TRUE(VerifyPassword(password, *second));
    // Each candidate misses by one trait: the tail, the case, an added blank, nothing at all, or
    // an added NUL. The last would match if the password were cut at its first NUL as a C string
    // is.
    for (const std::string& wrong : {std::string("s3cret"), std::string("S3cret\xC3\xDC\xC2\xEB"),
                                     password + " ", std::string(), password + '\0'}) {
        EXPECT_FALSE(VerifyPassword(wrong, *first)) << wrong;
    }
}

TEST(HashPassword, RefusesCostsOutsideTheScale) {
    EXPECT_FALSE(HashPassword("x", 0));
    EXPECT_FALSE(HashPassword("x", 12));
}

TEST(VerifyPassword, TakesNoStoredTextButAHash) {
    for (const char* stored : {"", "demo1234", "*0", "$y$"}) {
        EXPECT_FALSE(VerifyPassword("demo1234", stored)) << stored;
    }
}

TEST(PasswordChecker, RemembersOnlyWhatWasVerifiedAgainstTheSameHash) {
    PasswordChecker checker;
    const std::string oldHash = HashPassword("old", kCost).value();
    const std::string newHash = HashPassword("new", kCost).value();

    EXPECT_TRUE(checker.Check("lib01", "old", oldHash));
    EXPECT_TRUE(checker.Check("lib01", "old", oldHash)) << "from memory";
    EXPECT_FALSE(checker.Check("lib01", "wrong", oldHash));
    EXPECT_FALSE(checker.Check("lib02", "old", HashPassword("other", kCost).value()))
        << "another account with another password";
    // The password changed: the remembered one must not open the account.
    EXPECT_FALSE(checker.Check("lib01", "old", newHash));
    // A success with the new hash must not bring the old password back, so it is tried once more
    // afterwards.
    EXPECT_TRUE(checker.Check("lib01", "new", newHash));
    EXPECT_FALSE(checker.Check("lib01", "old", newHash));
}

}  // namespace
}  // namespace verode::service
