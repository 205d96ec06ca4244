/*
 * Checks the table of subfield order rows and the lookup that turns a tag and a subfield code into
 * a three-character order code. A row is a three-byte tag, a one-byte code and a number of one or
 * two digits; the lookup pads the number to two digits and adds 1 for a capital code or 0 for any
 * other. The tests first pin the table's size and order, then chosen answers, then each row's own
 * answer. Finally, both lookup functions are compared with a plain scan of the table over a wide
 * range of input.
 */
#include "marc/subfield_order.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace verode::marc {
namespace {

TEST(SubfieldOrderTable, HoldsEveryRowOnce) {
    const auto rows = SubfieldOrderRows();
    EXPECT_EQ(rows.size(), 657u);
    std::set<std::string_view> tags;
    std::set<std::string_view> pairs;
    int zeroRows = 0;
    for (const std::string_view row : rows) {
        ASSERT_TRUE(row.size() == 5 || row.size() == 6) << row;
        tags.insert(row.substr(0, 3));
        // A repeated tag and code would leave the later row out of reach, since the first match
        // wins.
        EXPECT_TRUE(pairs.insert(row.substr(0, 4)).second) << "repeated pair " << row;
        // Counts the rows whose number is 0; these give "000" or "001", which differs from the
        // "99" of a pair without a row.
        zeroRows += row.substr(4) == "0";
    }
    EXPECT_EQ(tags.size(), 172u);
    EXPECT_EQ(zeroRows, 84);
    // Rows of a tag stand together, and the table keeps its own tag order.
    EXPECT_EQ(rows.front(), "010a1");
    EXPECT_EQ(rows.back(), "909y5");
    // Gives the position of a row, or the table's size if it is not there.
    const auto at = [&](std::string_view row) {
        for (size_t i = 0; i < rows.size(); ++i) {
            if (rows[i] == row) {
                return i;
            }
        }
        return rows.size();
    };
    // Tag 456 stands directly before 455, and 316 $5 with number 2 before 316 $a with number 1. So
    // the table is sorted neither by tag nor by number, and a search that relies on such an order
    // would miss rows.
    EXPECT_EQ(at("45610") + 1, at("45510"));
    EXPECT_LT(at("31652"), at("316a1"));
}

TEST(GetMarcSubFieldOrder, GivesTheOrderCode) {
    struct Case {
        std::string_view tag;
        std::string_view code;
        std::string_view expected;
    };
    // A pair without a row gets 99 and its case digit, so 999 $a gives "990" and 999 $Z "991". The
    // characters @ and [ stand just outside A to Z and test the limits of the capital range. Tag
    // "20" with code "0a" joins to the key 200a and finds its row, while "2000" with "a" makes
    // five bytes and cannot.
    const Case cases[] = {
        {"200", "a", "010"},
        {"200", "A", "021"},
        {"200", "9", "030"},
        {"200", "f", "080"},
        {"200", "z", "130"},
        {"200", "x", "990"},
        {"200", "X", "991"},
        {"999", "a", "990"},
        {"999", "Z", "991"},
        {"700", "9", "310"},
        {"701", "9", "030"},
        {"702", "9", "030"},
        {"856", "a", "000"},
        {"856", "u", "000"},
        {"856", "z", "000"},
        {"856", "U", "991"},
        {"801", "a", "010"},
        {"801", "b", "020"},
        {"801", "c", "030"},
        {"801", "2", "050"},
        {"690", "2", "000"},
        {"316", "5", "020"},
        {"316", "a", "010"},
        {"608", "5", "070"},
        {"500", "n", "100"},
        {"500", "q", "100"},
        {"101", "h", "000"},
        {"455", "1", "000"},
        {"010", "a", "010"},
        {"909", "y", "050"},
        {"011", "z", "090"},
        {"123", "o", "140"},
        // Empty tag or code: no case digit.
        {"", "a", "999"},
        {"200", "", "999"},
        {"", "", "999"},
        // Digits and high bytes never get the case digit 1.
        {"200", "7", "990"},
        {"200", "\xB0", "990"},
        {"200", "[", "990"},
        {"200", "@", "990"},
        // Tag and code are matched as one four-byte key.
        {"20", "0a", "010"},
        {"2000", "a", "990"},
        {"200", "ab", "990"},
        {"200", "Ab", "991"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(GetMarcSubFieldOrder(c.tag, c.code), c.expected)
            << "tag '" << c.tag << "' code '" << c.code << "'";
    }
}

TEST(GetMarcSubFieldOrder, EveryRowReadsBackItsOwnNumber) {
    for (const std::string_view row : SubfieldOrderRows()) {
        // Rebuilds the expected number from the row itself: "010a1" gives "01" and "200z13" gives
        // "13", before the case digit is added.
        const std::string number = row.size() == 5 ? std::string("0").append(row.substr(4, 1))
                                                   : std::string(row.substr(4, 2));
        const char code = row[3];
        const std::string caseDigit = code >= 'A' && code <= 'Z' ? "1" : "0";
        EXPECT_EQ(GetMarcSubFieldOrder(row.substr(0, 3), row.substr(3, 1)), number + caseDigit)
            << row;
    }
}

// The lookup as the table reads: the first row whose first four bytes are tag
// and code, scanned from the top. `rows` may be narrowed to the rows of the
// tag, which cannot change the first match.
std::string ScanOrderCode(std::string_view tag, std::string_view code,
                          std::span<const std::string_view> rows = SubfieldOrderRows()) {
    // An empty tag or code ends here with 999, before a case digit is worked out, and code[0]
    // below can count on a character.
    if (tag.empty() || code.empty()) {
        return "999";
    }
    const std::string key = std::string(tag) + std::string(code);
    std::string order = "99";
    for (const std::string_view row : rows) {
        if (row.substr(0, 4) == key) {
            // Pads by cutting the last two characters: "1" becomes "001" and then "01", while "13"
            // becomes "0013" and then "13".
            const std::string number = "00" + std::string(row.substr(4));
            order = number.substr(number.size() - 2);
            break;
        }
    }
    return order + (code[0] >= 'A' && code[0] <= 'Z' ? "1" : "0");
}

TEST(GetMarcSubFieldOrder, AnswersLikeAScanOfTheTable) {
    // Holds both lookup functions to the scan's answer. An ASSERT in here leaves only the lambda,
    // so the loops go on to the next pair after a mismatch.
    const auto expectSame = [](std::string_view tag, std::string_view code,
                               std::span<const std::string_view> rows = SubfieldOrderRows()) {
        const std::string scanned = ScanOrderCode(tag, code, rows);
        ASSERT_EQ(GetMarcSubFieldOrder(tag, code), scanned)
            << "tag '" << tag << "' code '" << code << "'";
        const OrderCode order = SubfieldOrderCode(tag, code);
        ASSERT_EQ(std::string(order.begin(), order.end()), scanned)
            << "tag '" << tag << "' code '" << code << "'";
    };
    // Every three-digit tag with every one-byte code.
    for (int tag = 0; tag < 1000; ++tag) {
        char digits[4];
        std::snprintf(digits, sizeof digits, "%03d", tag);
        // Picks out the tag's rows once for its 256 codes, so that the 256,000 scans of this loop
        // do not each run through the whole table.
        std::vector<std::string_view> rowsOfTag;
        for (const std::string_view row : SubfieldOrderRows()) {
            if (row.substr(0, 3) == digits) {
                rowsOfTag.push_back(row);
            }
        }
        for (int code = 0; code < 256; ++code) {
            const char c = static_cast<char>(code);
            // The view has an explicit length of one, so the zero byte is tested as a code and not
            // taken for an empty one.
            expectSame(digits, std::string_view(&c, 1), rowsOfTag);
        }
    }
    // Tags that are no three digits, and the four bytes of a row split
    // between tag and code in every way.
    std::vector<std::string> tags = {"",    "2",    "20",   "2000",         "20a",
                                     "a00", " 200", "200 ", "\xB2\xE2\xCA", "0A1",
                                     "ABC", "-10",  "+10",  "1 0"};
    for (const std::string_view row : SubfieldOrderRows()) {
        for (size_t split = 0; split <= 4; ++split) {
            tags.emplace_back(row.substr(0, split));
            // Only the four key bytes: splits 1 to 3 must find the row wherever the cut falls,
            // while splits 0 and 4 leave the tag or the code empty and give 999.
            expectSame(row.substr(0, split), row.substr(split, 4 - split));
            // Here the code keeps the row's number behind it, so the key has five or six bytes and
            // must match no row.
            expectSame(row.substr(0, split), row.substr(split));
        }
    }
    // The zero byte is built with a count because the literal "\0" would become an empty string.
    const std::string codes[] = {"",   "a", "A",    "9",    "aa",
                                 "a ", " ", "\x80", "\xFF", std::string(1, '\0')};
    for (const std::string& tag : tags) {
        for (const std::string& code : codes) {
            expectSame(tag, code);
        }
    }
}

}  // namespace
}  // namespace verode::marc
