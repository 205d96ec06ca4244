/*
 * Tests the way of a catalogue record from file bytes into a store and back out by ISBN. Records
 * go through ImportRecords, directly or after MarcXmlToGbk has turned XML into pieces, and the
 * report says how many were filed and why others were skipped; Find then compares the stored bytes
 * with those that went in. Other tests take the transaction plan and the damage check by
 * themselves, time lookups against a bulk-filled SQLite file, and repeat the stray-byte and
 * concurrency cases on SQLite and PostgreSQL.
 */
#include "admin/record_import.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "admin/iso2709_stream.h"
#include "admin/records_file.h"
#include "service_fixture.h"

namespace verode::service {
namespace {

using test::BuildRecord;
using test::BuildRecordFromLines;
using test::StoreKind;
using test::TestDatabase;

// Looks up by the keys of the ISBN, not by its text, so the 10 or 13 digit form does not matter.
// value() throws for an ISBN that gives no keys, so it must be given a usable one.
std::vector<std::string> Find(CatalogueStore& store, int database, std::string_view isbn) {
    return store.FindRecords(database, IsbnKeysOf(isbn).value()).records;
}

TEST(ImportRecords, ReadsStreamsAndOneRecordALine) {
    const std::string a = BuildRecord("7-5037-1744-0", "A");
    const std::string b = BuildRecord("978-7-5366-9293-0", "B");
    const std::string c = BuildRecord("9787506365437", "C");
    struct Case {
        const char* name;
        std::string file;
    };
    const Case cases[] = {
        {"standard stream", a + b + c},
        {"one a line with CR LF", a + "\r\n" + b + "\r\n" + c + "\r\n"},
        {"one a line with LF, no line end at the end", a + "\n" + b + "\n" + c},
    };
    for (const Case& k : cases) {
        // A new database for each case: in a shared one the second case's records would be skipped
        // as already held.
        TestDatabase db;
        auto store = db.Open();
        const ImportReport report = ImportRecords(*store, 2, k.file, "2027-01-01 00:00:00");
        EXPECT_EQ(report.imported, 3u) << k.name;
        EXPECT_TRUE(report.skipped.empty()) << k.name;
        EXPECT_EQ(Find(*store, 2, "9787503717440"), std::vector<std::string>{a}) << k.name;
        EXPECT_EQ(Find(*store, 2, "9787536692930"), std::vector<std::string>{b}) << k.name;
        EXPECT_EQ(Find(*store, 2, "9787506365437"), std::vector<std::string>{c}) << k.name;
    }
}

TEST(ImportRecords, SkipsAndReportsWhatCannotBeServed) {
    const std::string good = BuildRecord("7-5037-1744-0", "good");
    std::string wrongLength = BuildRecord("7-5037-2020-4", "wrong length");
    // The first five bytes of the leader give the record's length in digits. Stepping the last
    // digit by one, down from 9 and up otherwise, keeps it a digit and makes the length alone
    // wrong: 00123 would become 00124.
    wrongLength[4] = wrongLength[4] == '9' ? '8' : static_cast<char>(wrongLength[4] + 1);
    const std::string noIsbn = BuildRecordFromLines("2001 |aNo ISBN here\r\n");
    const std::string badIsbn = BuildRecord("ISBN unknown", "bad isbn");
    std::string lineBreak = BuildRecord("7-5037-2291-6", "line break");
    // An ISO 2709 record ends in a field terminator and a record terminator, so the third byte
    // from the end is text. Overwriting it keeps the length true, and a lone CR is then the one
    // thing wrong.
    lineBreak[lineBreak.size() - 3] = '\r';
    std::string badDirectory = BuildRecord("7-5037-2623-7", "bad directory");
    // The directory follows the 24-byte leader, and an entry is a tag of 3 digits, a length of 4
    // and a start of 5: the length begins at 24 + 3 = 27.
    badDirectory.replace(27, 4, "9999");  // the first field's length
    const std::string trailing = "00042nam0 22";

    // The good record stands at places 1 and 6, so its second copy meets the one filed earlier in
    // the same import. The unterminated piece has to come last, since a record after it would
    // supply a terminator.
    const std::string file = good + "\r\n" + wrongLength + "\r\n" + noIsbn + "\r\n" + badIsbn +
                             "\r\n" + lineBreak + "\r\n" + good + "\r\n" + badDirectory + "\r\n" +
                             trailing;
    TestDatabase db;
    auto store = db.Open();
    const ImportReport report = ImportRecords(*store, 1, file, "2027-01-01 00:00:00");

    EXPECT_EQ(report.imported, 1u);
    struct Expected {
        size_t number;
        SkipReason reason;
        std::string_view inDescription;
    };
    const Expected expected[] = {
        {2, SkipReason::Damaged, "record length in the leader"},
        {3, SkipReason::NoIsbn, "no 010 $a"},
        {4, SkipReason::UnusableIsbn, "ISBN unknown"},
        {5, SkipReason::Damaged, "CR or LF"},
        {6, SkipReason::AlreadyHeld, "already held"},
        {7, SkipReason::Damaged, "field 001"},
        {8, SkipReason::Unterminated, "no record terminator"},
    };
    ASSERT_EQ(report.skipped.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        const SkippedRecord& s = report.skipped[i];
        EXPECT_EQ(s.number, expected[i].number);
        EXPECT_EQ(s.reason, expected[i].reason) << "record " << s.number;
        EXPECT_NE(DescribeSkip(s).find(expected[i].inDescription), std::string::npos)
            << DescribeSkip(s);
    }
    // Offsets count from the start of the file: the third record begins after two records and the
    // two bytes of CR LF behind each.
    EXPECT_EQ(report.skipped[1].offset, good.size() + 2 + wrongLength.size() + 2);
    EXPECT_EQ(Find(*store, 1, "9787503717440"), std::vector<std::string>{good});
    EXPECT_TRUE(Find(*store, 1, "9787503720204").empty());
}

// A request during an import meets a book's records all as they were or all
// as the file has them: records that share a key are never cut apart by a
// commit, however far apart they stand in the file.
TEST(PlanImportTransactions, KeepsRecordsThatShareAKeyInOneTransaction) {
    using Plan = std::vector<std::vector<size_t>>;
    // A plan lists the transactions, each as indexes into keys. Whole groups are added until a
    // transaction has at least per records or none are left, so per is a target and not a ceiling:
    // with per 2, the lone record 0 and then the pair 1 and 3 give {0, 1, 3}. A group above most
    // is the exception: 0, 2 and 3 with most 2 become {0, 2}, and the 3 left over shares a
    // transaction with 1.
    const struct {
        const char* name;
        std::vector<std::vector<std::string>> keys;
        size_t per;
        Plan plan;
        size_t most = 100;
    } kCases[] = {
        {"no key shared", {{"a"}, {"b"}, {"c"}}, 2, {{0, 1}, {2}}},
        {"a book's records at both ends of the file",
         {{"a"}, {"b"}, {"c"}, {"a"}},
         2,
         {{0, 3}, {1, 2}}},
        {"joined through a record of two ISBNs",
         {{"a"}, {"b"}, {"c"}, {"b", "a"}, {"d"}},
         1,
         {{0, 1, 3}, {2}, {4}}},
        {"a group larger than a transaction stays whole", {{"a"}, {"a"}, {"a"}}, 2, {{0, 1, 2}}},
        {"a chain past the most is cut as any records are",
         {{"a"}, {"b"}, {"a"}, {"a"}},
         2,
         {{0, 2}, {3, 1}},
         2},
        {"skipped records have no key and stand alone",
         {{}, {"a"}, {}, {"a"}},
         2,
         {{0, 1, 3}, {2}}},
        {"nothing", {}, 500, {}},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(PlanImportTransactions(c.keys, c.per, c.most), c.plan) << c.name;
    }
}

TEST(ImportRecords, ReportsTheIsbnThatWasUnusableInUtf8) {
    TestDatabase db;
    const std::string record = BuildRecord("\xCE\xDE ISBN", "x");  // "无 ISBN" in GBK
    const ImportReport report = ImportRecords(*db.Open(), 1, record, "t");
    ASSERT_EQ(report.skipped.size(), 1u);
    EXPECT_NE(DescribeSkip(report.skipped[0]).find("无 ISBN"), std::string::npos);
}

TEST(FindRecords, MeetsTheBookWhateverFormTheIsbnTakes) {
    TestDatabase db;
    const std::string tenDigits = db.AddBook(1, "7-5037-1744-0", "ISBN-10 in 010");
    const std::string twoIsbns = BuildRecordFromLines(
        "010  |a978-7-5366-9293-0|bpbk.\r\n010  |a978-7-5366-9294-7|bhbk.\r\n2001 |aTwo\r\n");
    ASSERT_EQ(ImportRecords(*db.Open(), 1, twoIsbns, "t").imported, 1u);
    // Both ISBNs have the nine digits 702000913 and differ in the check character, so one request
    // matches two entries of one record, which must come back once.
    const std::string typoBeside = BuildRecordFromLines(
        "010  |a978-7-02-000913-8\r\n010  |a978-7-02-000913-0\r\n2001 |aTypo beside\r\n");
    ASSERT_EQ(ImportRecords(*db.Open(), 1, typoBeside, "t").imported, 1u);
    const std::string fr979 = db.AddBook(1, "979-10-90636-07-1", "979 book");
    auto store = db.Open();

    struct Case {
        const char* name;
        std::string_view request;
        std::vector<std::string> expected;
    };
    // The nine digits decide together with the prefix. 9791090636071 and 9781090636074 both hold
    // 109063607, yet the second finds nothing; the check character is ignored, so 9787503717441
    // still finds the record of 7-5037-1744-0.
    const Case cases[] = {
        {"ISBN-13 of an ISBN-10 record", "9787503717440", {tenDigits}},
        {"ISBN-10 request", "7503717440", {tenDigits}},
        {"mistyped check character still meets the key", "9787503717441", {tenDigits}},
        {"first 010 of a record", "9787536692930", {twoIsbns}},
        {"second 010 of a record", "9787536692947", {twoIsbns}},
        {"two 010 that differ in the check character, the record once",
         "9787020009138",
         {typoBeside}},
        {"979 book under its own prefix", "9791090636071", {fr979}},
        {"978 with the 979 book's nine digits is another book", "9781090636074", {}},
        {"979 with a 978 book's nine digits is another book", "9797503717448", {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Find(*store, 1, c.request), c.expected) << c.name;
        EXPECT_TRUE(Find(*store, 2, c.request).empty()) << c.name << " in another database";
    }
}

TEST(FindRecordDamage, PassesTheRecordsTheBuilderMakes) {
    EXPECT_EQ(FindRecordDamage(BuildRecord("7-5037-1744-0", "ok")), std::nullopt);
    EXPECT_NE(FindRecordDamage(""), std::nullopt);
    // Ends in a terminator like a record, but the length its leader states is 0 and the piece has
    // 31 bytes.
    EXPECT_NE(FindRecordDamage(std::string(30, '0') + "\x1D"), std::nullopt);
}

std::string Repeat(std::string_view text, size_t times) {
    std::string out;
    out.reserve(text.size() * times);
    for (size_t i = 0; i < times; ++i) {
        out += text;
    }
    return out;
}

// A MARCXML collection with `declarations` in its document type: on line 4
// a record of ISBN 978-7-5366-9293-0 with a 330 note for each of `notes`
// (which may name the entities declared), on line 5 a plain record of
// 978-7-5063-6543-7.
std::string EntityCollection(std::string_view declarations, const std::vector<std::string>& notes) {
    // The record's line number appears in expected messages, so declarations and notes must hold
    // no line break. Notes go in unescaped, which keeps &e; a reference for the parser.
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE collection [ " +
                      std::string(declarations) +
                      " ]>\n<collection>\n"
                      "<record><leader>00000nam a2200000   450 </leader>"
                      R"(<datafield tag="010" ind1=" " ind2=" "><subfield code="a">)"
                      "978-7-5366-9293-0</subfield></datafield>";
    for (const std::string& note : notes) {
        xml += R"(<datafield tag="330" ind1=" " ind2=" "><subfield code="a">)" + note +
               "</subfield></datafield>";
    }
    xml +=
        "</record>\n<record><leader>00000nam a2200000   450 </leader>"
        R"(<datafield tag="010" ind1=" " ind2=" "><subfield code="a">978-7-5063-6543-7)"
        "</subfield></datafield></record>\n</collection>\n";
    return xml;
}

constexpr std::string_view kTooLong = "record 1 (line 4): too long for ISO 2709";

// 166 KB that name an entity of 100 KB 22,000 times: expanded, 2.2 GB in one
// subfield. Refused at once, the record is skipped and the file goes on.
TEST(MarcXmlImport, ARecordWhoseEntityExpandsToGigabytesIsSkippedAtOnce) {
    const std::string xml = EntityCollection("<!ENTITY e \"" + std::string(100000, 'x') + "\">",
                                             {Repeat("&e;", 22000)});
    TestDatabase db;
    auto store = db.Open();
    const auto start = std::chrono::steady_clock::now();
    const ConvertedRecords converted = MarcXmlToGbk(xml);
    // A record too long does not fail the conversion. It travels on among the pieces, and
    // ImportRecords reports it as NotConverted, so the other record is still filed.
    ASSERT_TRUE(converted) << converted.error;
    const ImportReport report = ImportRecords(*store, 1, converted.Pieces(), "t");
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_LT(seconds, 10.0) << "well under a second when the expansion stops early";

    EXPECT_EQ(report.imported, 1u);
    ASSERT_EQ(report.skipped.size(), 1u);
    EXPECT_EQ(report.skipped[0].reason, SkipReason::NotConverted);
    EXPECT_TRUE(DescribeSkipIn(converted, report.skipped[0]).starts_with(kTooLong))
        << DescribeSkipIn(converted, report.skipped[0]);
    EXPECT_TRUE(Find(*store, 1, "9787536692930").empty());
    EXPECT_EQ(Find(*store, 1, "9787506365437").size(), 1u) << "the record after it";
}

// ISO 2709 holds 99,999 bytes in all, and in GBK a character takes at least
// one: what a record's texts hold together, entities expanded, is counted
// against that, in characters.
TEST(MarcXmlImport, ARecordsTextsCountTogetherAgainstTheLimitOfIso2709) {
    // Skipped loses one record and the one after it is filed; FileRefused means that MarcXmlToGbk
    // returns an error and nothing is imported.
    enum class Outcome { Imported, Skipped, FileRefused };
    const std::string thousand = "<!ENTITY e \"" + std::string(1000, 'x') + "\">";
    // The leader (24) and the ISBN (17) are texts of the record too.
    const auto upTo = [](size_t characters) {
        std::vector<std::string> notes(10, Repeat("&e;", 9));
        // Ten notes of nine entities make 90,000 characters; the last note holds the rest, 9,958
        // for 99,999 and 9,959 for 100,000. Below 90,041 the unsigned subtraction would wrap.
        notes.push_back(std::string(characters - 24 - 17 - 90000, 'x'));
        return notes;
    };
    // Entities of ten of the one before: &j; stands for a billion.
    const auto laughs = [] {
        std::string declarations = "<!ENTITY a \"haha\">";
        // Each name refers to the one before it ten times, so nine steps from a to j multiply haha
        // by 10^9, four billion characters.
        for (char name = 'b'; name <= 'j'; ++name) {
            declarations += std::string("<!ENTITY ") + name + " \"" +
                            Repeat(std::string("&") + static_cast<char>(name - 1) + ";", 10) +
                            "\">";
        }
        return declarations;
    };
    // Eleven notes of ten entities are 110,000 characters and too many; with nine each, 99,000 and
    // the 41 of leader and ISBN are 99,041 and fit. The Chinese case has 9 x 9 x 500 = 40,500
    // characters, three bytes each in UTF-8 and two in GBK, so a count of UTF-8 bytes would
    // wrongly refuse it.
    const struct {
        const char* what;
        std::string declarations;
        std::vector<std::string> notes;
        Outcome outcome;
        std::string_view says = "";
    } cases[] = {
        {"small entities in many fields add up past the limit", thousand,
         std::vector<std::string>(11, Repeat("&e;", 10)), Outcome::Skipped, kTooLong},
        {"99,041 characters in all", thousand, std::vector<std::string>(11, Repeat("&e;", 9)),
         Outcome::Imported},
        {"121,500 bytes of UTF-8, 81,000 in GBK", "<!ENTITY e \"" + Repeat("三", 500) + "\">",
         std::vector<std::string>(9, Repeat("&e;", 9)), Outcome::Imported},
        // At the limit the count lets the record through, and the conversion
        // then finds that it cannot be laid out in 99,999 bytes.
        {"99,999 characters pass the count", thousand, upTo(99999), Outcome::FileRefused,
         "99,999 bytes hold"},
        {"100,000 characters do not", thousand, upTo(100000), Outcome::Skipped, kTooLong},
        {"a billion laughs, which libxml2 refuses to parse",
         laughs(),
         {"&j;"},
         Outcome::FileRefused,
         "not well-formed XML"},
        {"an entity of entities, which no one expands",
         "<!ENTITY a \"ha\"><!ENTITY b \"&a;&a;\">",
         {"&b;"},
         Outcome::FileRefused,
         "the entity &b; is not read"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TestDatabase db;
        auto store = db.Open();
        const ConvertedRecords converted = MarcXmlToGbk(EntityCollection(c.declarations, c.notes));
        if (c.outcome == Outcome::FileRefused) {
            EXPECT_FALSE(converted);
            EXPECT_NE(converted.error.find(c.says), std::string::npos) << converted.error;
            continue;
        }
        // Not an assertion that returns, so that the cases after this one still run.
        if (!converted) {
            ADD_FAILURE() << converted.error;
            continue;
        }
        const ImportReport report = ImportRecords(*store, 1, converted.Pieces(), "t");
        EXPECT_EQ(Find(*store, 1, "9787506365437").size(), 1u) << "the record after it";
        if (c.outcome == Outcome::Imported) {
            EXPECT_EQ(report.imported, 2u);
            EXPECT_EQ(Find(*store, 1, "9787536692930").size(), 1u);
            for (const SkippedRecord& skipped : report.skipped) {
                ADD_FAILURE() << DescribeSkipIn(converted, skipped);
            }
        } else {
            EXPECT_EQ(report.imported, 1u);
            for (const SkippedRecord& skipped : report.skipped) {
                EXPECT_TRUE(DescribeSkipIn(converted, skipped).starts_with(c.says))
                    << DescribeSkipIn(converted, skipped);
            }
        }
    }
}

// The lookup has to go from the ISBN to its records. Had it gone from the
// database to its records, as SQLite's planner once chose for it, every
// answer would read the whole database, under the write lock: a library's
// catalogue of a million records would answer a few ISBNs a second.
TEST(FindRecords, TakesAsLongInALargeDatabaseAsInASmallOne) {
    TestDatabase db;
    // Both records go in before the bulk rows, so that the sought one shares database 1 with
    // 100,000 others while database 2 holds a single record.
    const std::string inLarge = db.AddBook(1, "978-7-5366-9293-0", "in the large database");
    const std::string inSmall = db.AddBook(2, "978-7-5037-1744-0", "in the small database");
    {
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(db.Path().c_str(), &raw), SQLITE_OK);
        char* error = nullptr;
        // Rows are written straight into the tables, as their number and their keys matter here
        // and not their content. The mark 'bulk' ties the second INSERT to the rows of the first.
        // A row of id 3 would get the ISBN 9790000000003 and the key 000000003, which neither
        // lookup below asks for.
        const int rc = sqlite3_exec(
            raw,
            "BEGIN;"
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000) "
            "INSERT INTO records (db, record, digest, imported_at) "
            "SELECT 1, randomblob(600), randomblob(16), 'bulk' FROM n;"
            "INSERT INTO record_isbns (record_id, isbn13, key9) "
            "SELECT id, CAST('979' || printf('%010d', id) AS BLOB), "
            "CAST(printf('%09d', id) AS BLOB) FROM records WHERE imported_at = 'bulk';"
            "COMMIT;",
            nullptr, nullptr, &error);
        EXPECT_EQ(rc, SQLITE_OK) << (error != nullptr ? error : "");
        sqlite3_free(error);
        sqlite3_close(raw);
    }
    auto store = db.Open();
    const auto large = IsbnKeysOf("9787536692930").value();
    const auto small = IsbnKeysOf("9787503717440").value();
    // Each lookup returns exactly one record, so the two timings compare like work and not a hit
    // with a miss.
    ASSERT_EQ(store->FindRecords(1, large).records, std::vector<std::string>{inLarge});
    ASSERT_EQ(store->FindRecords(2, small).records, std::vector<std::string>{inSmall});

    // The fastest of a few rounds: other load only ever adds time.
    const auto fastest = [&](int database, const IsbnKeys& keys) {
        auto best = std::chrono::steady_clock::duration::max();
        for (int round = 0; round < 5; ++round) {
            const auto start = std::chrono::steady_clock::now();
            for (int i = 0; i < 200; ++i) {
                store->FindRecords(database, keys);
            }
            best = std::min(best, std::chrono::steady_clock::now() - start);
        }
        return std::chrono::duration<double>(best).count();
    };
    // The two times are compared with each other rather than with a fixed limit, so the speed of
    // the machine cancels out; the factor of 5 leaves room for a deeper index and noise.
    const double inLargeSeconds = fastest(1, large);
    const double inSmallSeconds = fastest(2, small);
    // Reading the 100,000 records would make it hundreds of times slower.
    EXPECT_LT(inLargeSeconds, 5 * inSmallSeconds)
        << inLargeSeconds << " s in the large database, " << inSmallSeconds << " s in the small";
}

// A check character the catalogue text cut short, or a stray byte after the
// twelve digits: the record is still filed, and met by its ISBN, on either
// store (a PostgreSQL text column holds UTF-8 only, and no NUL).
using StrayCheckByteTest = test::EveryStoreTest;

TEST_P(StrayCheckByteTest, ARecordWhoseIsbnEndsInAStrayByteIsFiledAndFound) {
    // The NUL is given with a length, as a view made from the literal alone would be empty.
    const std::string_view endings[] = {"\xB0", std::string_view("\0", 1), "\x7F"};
    for (const std::string_view ending : endings) {
        SCOPED_TRACE(testing::PrintToString(std::string(ending)));
        // Twelve digits, with the stray byte in the place of the check character. The key comes
        // from 756001234, so both the request ending in 5 and the damaged text itself find the
        // record.
        const std::string isbn = "978756001234" + std::string(ending);
        const std::string record =
            BuildRecordFromLines("010  |a" + isbn + "\r\n2001 |aCut short\r\n");
        auto store = m_db.Open();
        ASSERT_EQ(ImportRecords(*store, 3, record, "2027-01-01T00:00:00+00:00").imported, 1u);
        EXPECT_EQ(Find(*store, 3, "9787560012345"), std::vector<std::string>{record});
        EXPECT_EQ(Find(*store, 3, isbn), std::vector<std::string>{record});
        // Deleting by the same keys checks that path and empties the store: the next ending has
        // the same nine digits, and its Find would otherwise return two records.
        EXPECT_EQ(store->DeleteRecords(3, IsbnKeysOf(isbn).value()), 1);
    }
}

// Two administrators importing the same delivery at once, one of them from
// a file in another order: both imports finish, each record is held once,
// and each import says how many of its records the other had filed first.
using ConcurrentImportTest = test::EveryStoreTest;

TEST_P(ConcurrentImportTest, TwoImportsOfTheSameRecordsInAnotherOrderBothFinish) {
    constexpr int kRecords = 400;
    std::string forward;
    std::vector<std::string> records;
    for (int i = 0; i < kRecords; ++i) {
        // Six fixed digits and six counted ones give twelve; weights 1 and 3 in turn then give the
        // thirteenth. For i = 0, 978750100000 sums to 65 and the check digit is 5. The outer % 10
        // turns 10 into 0 when the sum ends in 0.
        std::string isbn = "978750" + std::to_string(100000 + i);
        int sum = 0;
        for (size_t d = 0; d < isbn.size(); ++d) {
            sum += (isbn[d] - '0') * (d % 2 == 0 ? 1 : 3);
        }
        isbn += static_cast<char>('0' + (10 - sum % 10) % 10);
        records.push_back(BuildRecord(isbn, "Title " + std::to_string(i)));
        forward += records.back();
    }
    std::string backward;
    for (auto it = records.rbegin(); it != records.rend(); ++it) {
        backward += *it;
    }
    const auto import = [&](const std::string& data) {
        // std::launch::async puts each import on its own thread; a deferred one would wait for
        // get() and the two would run in turn. Each opens a store of its own. A StoreError comes
        // back as text, so a failed comparison shows its message.
        return std::async(std::launch::async, [&, data]() -> std::string {
            try {
                const ImportReport report =
                    ImportRecords(*m_db.Open(), 1, data, "2027-01-01T00:00:00+00:00");
                // Filed and skipped together must make 400, however the records fell to the two
                // imports; what the other import filed first shows up as skipped.
                return std::to_string(report.imported + report.skipped.size());
            } catch (const StoreError& error) {
                return error.what();
            }
        });
    };
    auto first = import(forward);
    auto second = import(backward);
    EXPECT_EQ(first.get(), std::to_string(kRecords));
    EXPECT_EQ(second.get(), std::to_string(kRecords));
    // 400 in all: no record was filed twice.
    EXPECT_EQ(m_db.Open()->ListDatabases()[0].recordCount, kRecords);
}

INSTANTIATE_TEST_SUITE_P(Stores, ConcurrentImportTest,
                         ::testing::Values(StoreKind::Sqlite, StoreKind::Postgres),
                         [](const auto& info) { return test::StoreKindName(info.param); });

INSTANTIATE_TEST_SUITE_P(Stores, StrayCheckByteTest,
                         ::testing::Values(StoreKind::Sqlite, StoreKind::Postgres),
                         [](const auto& info) { return test::StoreKindName(info.param); });

}  // namespace
}  // namespace verode::service
