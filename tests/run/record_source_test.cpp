/*
 * Checks how the web service source and the OPAC source turn raw pages into a SourceAnswer.
 * FakeWeb takes the place of the network: a source gets its fetcher, and a URL outside its table
 * yields an empty string, the sign of a page that did not arrive. Each case builds a fresh
 * FakeWeb, context and source, asks for one ISBN and compares outcome, failure, records and
 * charge. The expected records come from RecordBuilder with a fixed clock, so they are compared
 * byte for byte.
 */
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fake_source_context.h"
#include "marc/record_builder.h"
#include "opac_fixtures.h"
#include "run/opac_source.h"
#include "run/service_source.h"
#include "text/codepage.h"

namespace verode::run {
namespace {

constexpr std::string_view kBase = "http://svc/VeRode.asp?";
constexpr std::string_view kLine = "978-7-5600-1234-5";
constexpr std::string_view kIsbn13 = "9787560012345";

// A fetcher that answers from a table and remembers what it was asked.
struct FakeWeb {
    std::map<std::string, std::string> answers;
    std::vector<std::string> requests;

    // The returned function captures this, so the FakeWeb must outlive the source that holds it.
    // The second argument plays no part in the answer.
    net::PageFetcher Fetcher() {
        return [this](std::string_view url, bool) {
            requests.emplace_back(url);
            // The lookup takes the whole URL as its key. A parameter that is left out, changed or
            // moved gives the empty answer, so the tests also pin down how a source builds its
            // URLs.
            const auto it = answers.find(std::string(url));
            return it == answers.end() ? std::string() : it->second;
        };
    }
};

std::string Record(std::string_view title) {
    // The clock is fixed so that a record cannot vary with the time of the run.
    marc::RecordBuilder builder("T", [] { return marc::LocalDateTime{2026, 1, 2, 3, 4, 5}; });
    return builder.BookDataToBookMarc("2001 |a" + std::string(title) + "|fA");
}

TEST(ServiceSource, TellsEveryAnswerApartAndChargesOnlyForRecords) {
    const std::string first = Record("One");
    const std::string second = Record("Two");
    struct Case {
        const char* name;
        std::string answer;
        SourceOutcome outcome;
        SourceFailure failure;
        bool charged;
        bool askNoOther;
        std::vector<std::string> records;
    };
    // An answer without the [OK] prefix is a failed request, while [OK] with no record after it is
    // a proper answer that the service holds nothing. In the last case the second record stops
    // after 30 bytes: the first one is whole but is not handed on, and the answer is still
    // charged.
    const Case cases[] = {
        {"no answer", "", SourceOutcome::Failed, SourceFailure::RequestFailed, false, false, {}},
        {"an HTTP error page",
         "<html>502</html>",
         SourceOutcome::Failed,
         SourceFailure::RequestFailed,
         false,
         false,
         {}},
        {"ZERO", "[OK]ZERO", SourceOutcome::Failed, SourceFailure::Refused, false, false, {}},
        {"nothing held", "[OK]", SourceOutcome::NothingHeld, SourceFailure::None, false, false, {}},
        {"nothing, and no OPAC either",
         "[OK]NoNLC",
         SourceOutcome::NothingHeld,
         SourceFailure::None,
         false,
         true,
         {}},
        {"two records",
         "[OK]" + first + "\r" + second + "\r",
         SourceOutcome::Records,
         SourceFailure::None,
         true,
         false,
         {first, second}},
        {"a whole last record without its CR",
         "[OK]" + first + "\r" + second,
         SourceOutcome::Records,
         SourceFailure::None,
         true,
         false,
         {first, second}},
        {"empty pieces are no records",
         "[OK]\r\r" + first + "\r",
         SourceOutcome::Records,
         SourceFailure::None,
         true,
         false,
         {first}},
        {"cut inside the last record",
         "[OK]" + first + "\r" + second.substr(0, 30),
         SourceOutcome::Failed,
         SourceFailure::AnswerCut,
         true,
         false,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeWeb web;
        const LoginState login{"lib01", "secret", 10, true};
        // The parameters have three origins: code and pass come from the login, db from the
        // context, and isbn from the second part of the query, the 13 digits without hyphens.
        const std::string url = std::string(kBase) +
                                "fun=isbn&code=lib01&pass=secret&db=3&isbn=" + std::string(kIsbn13);
        web.answers[url] = c.answer;
        FakeContext context;
        context.database = 3;
        ServiceSource source(std::string(kBase), web.Fetcher(), login);

        const SourceAnswer got = source.RecordsFor({kLine, kIsbn13}, context);
        // One request per question, in the failing cases too: the source does not ask again by
        // itself.
        EXPECT_EQ(web.requests, std::vector<std::string>{url});
        EXPECT_EQ(got.outcome, c.outcome);
        EXPECT_EQ(got.failure, c.failure);
        // A cut answer is one malformed piece for the log.
        EXPECT_EQ(got.malformed, c.failure == SourceFailure::AnswerCut ? 1 : 0);
        EXPECT_EQ(got.charged, c.charged);
        EXPECT_EQ(got.askNoOther, c.askNoOther);
        EXPECT_EQ(got.records, c.records);
        EXPECT_EQ(got.source, source.Name());
        EXPECT_EQ(got.hitLimit, std::nullopt);
    }
}

// The pages of opac.test for kLine, whose search finds three hits: the MARC
// view of each hit in `views`; a hit without one is a page that does not arrive.
void ServeOpac(FakeWeb& web, const std::map<int, std::string>& views) {
    const std::string origin = "http://opac.test";
    // The source is given just the host name, so it has to learn this session address from the
    // entry page before it can search.
    const std::string action = origin + "/F/SESSION-12345";
    const auto page = [&](std::string_view name) {
        return text::Utf8ToGb18030(test::ReadOpacFixture(name, origin));
    };
    web.answers[origin + "/F"] = page("entry.html");
    // Here the request carries the ISBN with its hyphens, as in kLine, unlike the service, which
    // gets the bare digits.
    web.answers[action +
                "?func=find-m&request=978-7-5600-1234-5&format=000&adjacent=Y&find_base=NLC01"
                "&find_code=ISB"] = page("search_set_number.html");
    for (const auto& [hit, name] : views) {
        // The entry number has six digits: hit 1 becomes 000001. The fixed zeros suit hits 1 to 9;
        // a hit of 10 would come out with seven digits and match no request of that form.
        web.answers[action + "?func=full-set-set&set_number=004711&set_entry=00000" +
                    std::to_string(hit) + "&format=001"] = page(name);
    }
}

TEST(OpacSource, HandsOnAllOfTheLinesRecordsOrNone) {
    const marc::Clock clock = [] { return marc::LocalDateTime{2026, 12, 15, 8, 5, 9}; };
    // Built with the same label and clock as the source below is given. With another of either,
    // the records could differ although the field lines agree.
    const std::string book =
        marc::RecordBuilder("TEST", clock)
            .BookDataToBookMarc(text::Utf8ToGb18030(test::kBookFieldLinesUtf8));
    const std::string english =
        marc::RecordBuilder("TEST", clock)
            .BookDataToBookMarc(text::Utf8ToGb18030(test::kEnglishFieldLinesUtf8));
    // Hits 1 and 3 show the same book, so the expected list also proves that the order of the hits
    // is kept and that a repeated record is not dropped.
    const std::map<int, std::string> allThree = {
        {1, "marc_view_book.html"}, {2, "marc_view_english.html"}, {3, "marc_view_book.html"}};
    struct Case {
        const char* name;
        std::map<int, std::string> views;
        bool entryPage;
        int maxHitPages;
        int stopAtQuestion;
        SourceOutcome outcome;
        SourceFailure failure;
        std::vector<std::string> records;
        std::optional<int> hitLimit;
        int pauses;
    };
    // The limit is reported when it leaves hits unread: with three hits, 50 pages report none, 2
    // report 2, and 0 report 0 with nothing held. One page that does not arrive fails the whole
    // line, although hits 1 and 3 could be read. Without the entry page the line counts as nothing
    // held, after one pause.
    const Case cases[] = {
        {"all three hits",
         allThree,
         true,
         50,
         0,
         SourceOutcome::Records,
         SourceFailure::None,
         {book, english, book},
         std::nullopt,
         0},
        {"the second hit's page does not arrive",
         {{1, "marc_view_book.html"}, {3, "marc_view_book.html"}},
         true,
         50,
         0,
         SourceOutcome::Failed,
         SourceFailure::RecordMissing,
         {},
         std::nullopt,
         0},
        // Questions: before the lookup, after the entry page, after the
        // search page, then before every hit.
        {"a stop after the first hit",
         allThree,
         true,
         50,
         5,
         SourceOutcome::Failed,
         SourceFailure::Stopped,
         {},
         std::nullopt,
         0},
        {"more hits than pages read",
         allThree,
         true,
         2,
         0,
         SourceOutcome::Records,
         SourceFailure::None,
         {book, english},
         2,
         0},
        {"no page read at all",
         allThree,
         true,
         0,
         0,
         SourceOutcome::NothingHeld,
         SourceFailure::None,
         {},
         0,
         0},
        {"no entry page",
         allThree,
         false,
         50,
         0,
         SourceOutcome::NothingHeld,
         SourceFailure::None,
         {},
         std::nullopt,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeWeb web;
        ServeOpac(web, c.views);
        // ServeOpac puts the entry page in for each case, so it has to be taken out afterwards.
        // The search and hit pages stay in the table, but without the session address nothing
        // leads to them.
        if (!c.entryPage) {
            web.answers.erase("http://opac.test/F");
        }
        FakeContext context;
        // With 5, the fourth question comes before hit 1 and the fifth before hit 2. One record
        // has thus been read when the stop is noticed, and the answer must still hold none.
        context.stopAtQuestion = c.stopAtQuestion;
        OpacSource source("opac.test", web.Fetcher(), "TEST", clock, c.maxHitPages);

        const SourceAnswer got = source.RecordsFor({kLine, "9787560012345"}, context);
        EXPECT_EQ(got.outcome, c.outcome);
        EXPECT_EQ(got.failure, c.failure);
        EXPECT_EQ(got.records, c.records);
        EXPECT_EQ(got.hitLimit, c.hitLimit);
        EXPECT_EQ(context.pauses, c.pauses);
        EXPECT_FALSE(got.charged);
        EXPECT_EQ(got.source, source.Name());
    }
}

}  // namespace
}  // namespace verode::run
