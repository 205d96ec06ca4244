/*
 * Runs ParseQuery and QueryOfTarget over sample inputs and compares the decoded pairs or the
 * error. A query is split at &, then at the first =, and the halves are percent-decoded
 * afterwards, which the escaped-separator case pins down; the pairs keep their order and Find
 * looks them up by key.
 */
#include "http/query_string.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace verode::service {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(ParseQuery, DecodesWhatTheClientEncodes) {
    struct Case {
        const char* name;
        std::string_view query;
        Pairs expected;
    };
    // In the plus case, a+b%2B%20 keeps its own + and gains a + and a blank from the escapes.
    // Expected bytes with a NUL are built with an explicit length, as a plain literal would end
    // there.
    const Case cases[] = {
        {"plain pairs in order",
         "fun=isbn&code=lib01&db=0",
         {{"fun", "isbn"}, {"code", "lib01"}, {"db", "0"}}},
        {"GBK escapes become their bytes, in either hex case",
         "code=%D6%d0%CE%C4",
         {{"code", "\xD6\xD0\xCE\xC4"}}},
        {"plus is a plus sign, not a blank", "pass=a+b%2B%20", {{"pass", "a+b+ "}}},
        {"empty values are kept",
         "fun=login&code=&pass=",
         {{"fun", "login"}, {"code", ""}, {"pass", ""}}},
        {"a key without = has an empty value", "fun", {{"fun", ""}}},
        {"only the first = splits", "code=a=b", {{"code", "a=b"}}},
        {"escaped separators stay inside the value", "code=a%26b%3Dc", {{"code", "a&b=c"}}},
        {"empty pieces are passed over", "&&fun=ver&", {{"fun", "ver"}}},
        {"NUL and control bytes decode like any other",
         "code=%00%0D",
         {{"code", std::string("\0\r", 2)}}},
        {"empty query", "", {}},
    };
    for (const Case& c : cases) {
        const ParsedQuery parsed = ParseQuery(c.query);
        ASSERT_TRUE(parsed) << c.name;
        EXPECT_EQ(parsed.pairs, c.expected) << c.name;
    }
}

TEST(ParseQuery, RefusesWhatIsAmbiguousOrMalformed) {
    struct Case {
        const char* name;
        std::string query;
        QueryError expected;
    };
    std::string tooMany;
    // The bound is inclusive, so this makes kMaxQueryPairs + 1 pairs; the numbered keys k0, k1 and
    // on differ, so the count is what fails and not a duplicate.
    for (size_t i = 0; i <= kMaxQueryPairs; ++i) {
        tooMany.append("k").append(std::to_string(i)).append("=v&");
    }
    const Case cases[] = {
        {"percent at the end", "code=ab%", QueryError::BadEscape},
        {"one hex digit at the end", "code=ab%4", QueryError::BadEscape},
        {"non-hex digit", "code=%G1", QueryError::BadEscape},
        {"bad escape in a key", "co%zde=1", QueryError::BadEscape},
        {"the same key twice", "fun=isbn&fun=ver", QueryError::DuplicateKey},
        {"the same key once escaped", "fun=isbn&%66un=ver", QueryError::DuplicateKey},
        {"more pairs than any request has", tooMany, QueryError::TooManyPairs},
    };
    for (const Case& c : cases) {
        const ParsedQuery parsed = ParseQuery(c.query);
        EXPECT_EQ(parsed.error, c.expected) << c.name;
        // A failure leaves no pairs at all, not those read before the bad piece.
        EXPECT_TRUE(parsed.pairs.empty()) << c.name;
    }
}

TEST(ParseQuery, FindsValuesByExactKey) {
    const ParsedQuery parsed = ParseQuery("fun=isbn&Code=x&code=");
    // An empty value is found and an absent key gives nullptr, so a caller has to test the pointer
    // before reading it.
    ASSERT_NE(parsed.Find("code"), nullptr);
    EXPECT_EQ(*parsed.Find("code"), "");
    EXPECT_EQ(*parsed.Find("Code"), "x");
    EXPECT_EQ(parsed.Find("pass"), nullptr);
}

TEST(QueryOfTarget, TakesWhatFollowsTheFirstQuestionMark) {
    EXPECT_EQ(QueryOfTarget("/VeRode.asp?fun=ver"), "fun=ver");
    // A later ? belongs to the query, while # ends it.
    EXPECT_EQ(QueryOfTarget("/VeRode.asp?fun=ver?x#frag"), "fun=ver?x");
    EXPECT_EQ(QueryOfTarget("/VeRode.asp"), "");
    EXPECT_EQ(QueryOfTarget("/VeRode.asp?"), "");
}

}  // namespace
}  // namespace verode::service
