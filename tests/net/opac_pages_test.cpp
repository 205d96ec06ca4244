/*
 * Tests the functions that write OPAC addresses and read OPAC pages, with text in memory and no
 * server. They follow the order of a lookup: build an address, take the session address from the
 * entry page, the set number and hit count from the search page, then turn a MARC view into field
 * lines. Fixtures are stored as UTF-8 and converted to GBK before they are read; field lines are
 * compared as GB18030, which also holds characters that GBK lacks.
 */
#include "net/opac_pages.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

#include "opac_fixtures.h"
#include "text/codepage.h"

namespace verode::net {
namespace {

using text::Utf8ToGb18030;
using text::Utf8ToGbk;

constexpr std::string_view kRow = "<!-- filename: full-000-body --> \n<tr> \n";

// One field row in the markup the OPAC writes for its MARC view.
std::string Row(std::string_view tagCell, std::string_view valueCell) {
    // The tag cell also has class td1, but its further attributes keep it from matching "<td
    // class=td1>", the start of the value cell. The tag itself follows "nowrap>".
    return std::string(kRow) + "<td class=td1 id=bold width=\"15%\" valign=top nowrap>" +
           std::string(tagCell) + "</td><td class=td1>" + std::string(valueCell) +
           "</td> \n</tr> \n";
}

TEST(OpacAddresses, AreWrittenInTheirFixedOrder) {
    const std::string action = "http://127.0.0.1:8080/F/SESSION-12345";
    EXPECT_EQ(OpacEntryAddress("opac.example.org"), "http://opac.example.org/F");
    EXPECT_EQ(OpacEntryAddress("https://opac.example.org"), "https://opac.example.org/F");
    EXPECT_EQ(BuildOpacSearchRequest(action, "978-7-5600-1234-5"),
              action +
                  "?func=find-m&request=978-7-5600-1234-5&format=000&adjacent=Y"
                  "&find_base=NLC01&find_code=ISB");
    // A bare & would end the request parameter, so it becomes %26. The blank becomes %20, and the
    // GBK pair D6 D0 is escaped byte by byte.
    EXPECT_EQ(BuildOpacSearchRequest(action, "7 5600&x\xD6\xD0"),
              action +
                  "?func=find-m&request=7%205600%26x%D6%D0&format=000&adjacent=Y"
                  "&find_base=NLC01&find_code=ISB");

    struct Case {
        std::int32_t entry;
        std::string_view sixDigits;
    };
    const Case cases[] = {{1, "000001"}, {12, "000012"}, {999999, "999999"}};
    for (const Case& c : cases) {
        EXPECT_EQ(BuildOpacMarcViewRequest(action, "004711", c.entry),
                  action + "?func=full-set-set&set_number=004711&set_entry=" +
                      std::string(c.sixDigits) + "&format=001")
            << c.entry;
    }
}

TEST(ReadOpacActionAddress, TakesTheActionOfForm1UpToItsClosingQuote) {
    struct Case {
        const char* name;
        std::string_view page;
        std::string_view expected;
    };
    // The action is looked for only behind the form1 marker, which is why an action written before
    // the name gives nothing and the address of an earlier form is not taken. Without a closing
    // quote the address may be incomplete and is dropped.
    const Case cases[] = {
        {"unquoted form name with an attribute after the action",
         "<form method=get name=form1 action=\"http://h:80/F/S-1\" "
         "onsubmit=\"return presearch(this);\"> \n",
         "http://h:80/F/S-1"},
        {"quoted form name, action last",
         "<form name=\"form1\" method=get action=\"http://h/F/S-2\">", "http://h/F/S-2"},
        {"earlier form's action is not taken",
         "<form name=logon action=\"http://h/logon\"></form> \n"
         "<form method=get name=form1 action=\"http://h/F/S-3\">",
         "http://h/F/S-3"},
        {"action across a line break", "<form name=form1 \naction=\"http://h/F/S-4\" \n>",
         "http://h/F/S-4"},
        {"first of both spellings wins",
         "<form name=form1 action=\"http://h/F/A\"><form name=\"form1\" action=\"http://h/F/B\">",
         "http://h/F/A"},
        {"action only before the form marker", "<form action=\"http://h/F/S\" name=form1>", ""},
        {"no form1", "<form name=form2 action=\"http://h/F/S\">", ""},
        {"no closing quote", "<form name=form1 action=\"http://h/F/S", ""},
        {"empty action", "<form name=form1 action=\"\">", ""},
        {"empty page", "", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ReadOpacActionAddress(c.page), c.expected) << c.name;
    }
}

TEST(ReadOpacActionAddress, ReadsTheEntryPageFixture) {
    const std::string page = Utf8ToGbk(test::ReadOpacFixture("entry.html", "http://h:80"));
    EXPECT_EQ(ReadOpacActionAddress(page), "http://h:80/F/SESSION-12345");
}

TEST(ReadSetNumber, PrefersTheSetNumberMarker) {
    struct Case {
        const char* name;
        std::string_view page;
        std::string_view expected;
    };
    // Of " 1234567890123" the ten bytes read are the blank and nine digits, hence 123456789. The
    // onclick marker ends with the quote after the question mark. In the usual text the two bytes
    // skipped next are a quote and a colon; where the number follows at once they are its two
    // leading zeros, and 004712 comes out as 4712.
    const Case cases[] = {
        {"blank, six digits, line break", "<!-- SET-NUMBER: 004711 \n--> ", "004711"},
        {"no blank", "SET-NUMBER:004711", "004711"},
        {"only ten bytes are read", "SET-NUMBER: 1234567890123", "123456789"},
        {"marker without digits does not fall back to onclick",
         "SET-NUMBER: none here\nonclick=\"var setno=''==''?'':'004712';\"", ""},
        {"onclick skips two bytes after its marker", "onclick=\"var setno=''==''?'':'004712';\"",
         "004712"},
        {"onclick whose digits follow at once lose two", "onclick=\"var setno=''==''?'004712';\"",
         "4712"},
        {"neither marker", "<td>SET NUMBER 004711</td>", ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ReadSetNumber(c.page), c.expected) << c.name;
    }
}

TEST(ReadHitCount, ReadsTheDigitsOfElevenBytesAfterTheMarker) {
    const std::string marker = Utf8ToGbk("第         1 条记录(共");
    // 22 bytes are 5 Chinese characters of 2 bytes each and 12 ASCII bytes, so this catches a lost
    // blank or a marker left in UTF-8.
    ASSERT_EQ(marker.size(), 22u);
    const std::string tail = Utf8ToGbk(" 条)</td>");
    struct Case {
        const char* name;
        std::string page;
        std::optional<std::int32_t> expected;
    };
    // Nine blanks and "12" fill the eleven bytes, so the 3 behind them is left out. Eleven nines
    // exceed 2,147,483,647 and give no value. A count of 0 is a real answer and differs from
    // std::nullopt, which means that no count could be read.
    const Case cases[] = {
        {"three", marker + "         3" + tail, 3},
        {"zero", marker + "         0" + tail, 0},
        {"digits past the eleven bytes are not read", marker + "         12" + "3", 12},
        {"ten digits", marker + " 1234567890" + tail, 1234567890},
        {"too large for an integer", marker + "99999999999", std::nullopt},
        {"no digit", marker + Utf8ToGbk(" 多条 )</td>"), std::nullopt},
        {"marker with eight blanks", Utf8ToGbk("第        1 条记录(共         3 条)"),
         std::nullopt},
        {"no marker", "<td>3</td>", std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ReadHitCount(c.page), c.expected) << c.name;
    }
}

TEST(GetDigitsOnly, KeepsAsciiDigitsInOrder) {
    EXPECT_EQ(GetDigitsOnly(""), "");
    EXPECT_EQ(GetDigitsOnly(" 004711 \n--"), "004711");
    EXPECT_EQ(GetDigitsOnly("a1b2c3"), "123");
    EXPECT_EQ(GetDigitsOnly(Utf8ToGbk("共３条 7")), "7");  // full-width digits are no digits
}

TEST(HtmlToBookData, TurnsTheMarcViewFixturesIntoFieldLines) {
    struct Case {
        const char* page;
        std::string_view lines;
    };
    const Case cases[] = {
        {"marc_view_book.html", test::kBookFieldLinesUtf8},
        {"marc_view_english.html", test::kEnglishFieldLinesUtf8},
        {"marc_view_fields_to_drop.html", ""},
        {"search_set_number.html", ""},
    };
    for (const Case& c : cases) {
        const std::string page = Utf8ToGbk(test::ReadOpacFixture(c.page, "http://h"));
        // An empty page would also satisfy the cases that expect no lines, so it is ruled out
        // first.
        ASSERT_FALSE(page.empty()) << c.page;
        EXPECT_EQ(HtmlToBookData(page), Utf8ToGb18030(c.lines)) << c.page;
    }
}

TEST(HtmlToBookData, ReadsEachRowByItsMarkers) {
    struct Case {
        const char* name;
        std::string page;
        std::string_view lines;
    };
    // A line is the tag filled or cut to five bytes, the value and CR LF. Of the tags tried, 002,
    // 005 and 999 pass, while 000, 001, 801, 856 and A01 are dropped; 8011 goes with 801. The
    // value is trimmed before &nbsp; turns into a blank, so the blank of a trailing &nbsp; stays.
    // Where the tag cell marker is missing, six bytes after the row marker are skipped: 1234562001
    // gives 2001.
    const Case cases[] = {
        {"tag filter",
         Row("001", "x") + Row("005", "20190523") + Row("200", "|a T") + Row("801", "|a CN") +
             Row("856", "|u u"),
         "005  20190523\r\n200  |a T\r\n"},
        {"edges of the tag range",
         Row("000", "a") + Row("002", "b") + Row("999", "c") + Row("A01", "d") + Row("", "e") +
             Row("8011", "f"),
         "002  b\r\n999  c\r\n"},
        {"tag cell filled or cut to five bytes",
         Row(" 010 ", "a") + Row("2001", "b") + Row("20012", "c") + Row("200123", "d"),
         "010  a\r\n2001 b\r\n20012c\r\n20012d\r\n"},
        {"value trimmed, blank entity in any case",
         Row("200", " \t|a one&NBSP;two&Nbsp;three&nbsp; "), "200  |a one two three \r\n"},
        {"tag cell without its end within twenty bytes has no tag",
         std::string(kRow) + "<td nowrap>200 1 2 3 4 5 6 7 8 9 0</td><td class=td1>|a T</td>", ""},
        {"tag read from byte seven when the tag cell marker is missing",
         "<!-- filename: full-000-body -->1234562001</td><td class=td1>|a T</td>", "2001 |a T\r\n"},
        {"value cell searched from the start of the row",
         std::string(kRow) + "<td class=td1>|a V</td><td nowrap>2001</td>", "2001 |a V\r\n"},
        {"value cell without its end", std::string(kRow) + "<td nowrap>200</td><td class=td1>|a V",
         "200  \r\n"},
        {"markup in the value stays", Row("300", "|a <b>bold</b>"), "300  |a <b>bold</b>\r\n"},
        {"no row marker", "<td nowrap>200</td><td class=td1>|a T</td>", ""},
        {"a row without cells takes none of the next row's",
         std::string(kRow) + "1234567890123456789012345" + Row("200", "|a T"), "200  |a T\r\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HtmlToBookData(c.page), c.lines) << c.name;
    }
}

TEST(HtmlToBookData, APageOfRowsWithoutCellsIsReadInLinearTime) {
    // Some 1.3 MB of row markers and nothing else: with every row searching
    // the rest of the page this took ten seconds, and a page may have 64 MB.
    std::string page;
    for (int i = 0; i < 40000; ++i) {
        page += kRow;
    }
    // One complete row at the very end proves that the page was read through and not given up
    // early.
    page += Row("200", "|a T");
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(HtmlToBookData(page), "200  |a T\r\n");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
}

TEST(HtmlToBookData, KeepsALineBreakInAValueInsideItsField) {
    // A CR LF inside a value cell must not start a field line of its own.
    const std::string page = Row("300", "|a first \r\nsecond") + Row("801", "|a CN");
    // CR and LF each become one blank, which with the blank already there makes three.
    EXPECT_EQ(HtmlToBookData(page), "300  |a first   second\r\n");
}

TEST(DecodeCharacterReferences, DecodesIntoCatalogueText) {
    struct Case {
        std::string_view text;
        std::string_view expected;
    };
    // 20013 and 4e2d are the same character, D6 D0 in GBK. A zero, a surrogate, 1114112 (one past
    // the last code point) and a number that overflows give one question mark each. Text is
    // decoded once, so &amp;nbsp; ends as &nbsp; and not as a blank. Only nbsp is accepted in any
    // case; &AMP; stays, as does a number without its semicolon. The explicit length 10 keeps the
    // text behind the NUL.
    const Case cases[] = {
        {"A &amp; B", "A & B"},
        {"&lt;&gt;&quot;&#39;", "<>\"'"},
        {"&nbsp;&NBSP;&NbSp;", "   "},
        {"&#20013;&#x4e2d;&#X4E2D;", "\xD6\xD0\xD6\xD0\xD6\xD0"},
        {"Caf&#233;", "Caf\xA8\xA6"},
        {"&#169; &#x1F600;", "\x81\x30\x84\x38 \x94\x39\xFC\x36"},  // beyond GBK
        {"&#0;&#xD800;&#1114112;&#99999999999;", "????"},
        {"a&#13;&#10;b&#9;c", "a  b c"},
        {"a\r\nb", "a  b"},
        {std::string_view("a\0b\x1A"
                          "c\x1B"
                          "d\te\x7F",
                          10),
         "a b c d e "},
        {"&amp;nbsp;", "&nbsp;"},
        {"&amp;amp;", "&amp;"},
        {"&AMP; &copy; &apos;", "&AMP; &copy; &apos;"},
        {"&#; &#x; &#65 &#x41", "&#; &#x; &#65 &#x41"},
        {"AT&T &", "AT&T &"},
        {"\xD6\xD0&amp;\xCE\xC4", "\xD6\xD0&\xCE\xC4"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DecodeCharacterReferences(c.text), c.expected) << c.text;
    }
}

}  // namespace
}  // namespace verode::net
