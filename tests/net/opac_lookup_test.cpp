/*
 * Runs OpacLookup against a local HTTP server and checks the whole path of a lookup: entry page,
 * search page, then one MARC view for each hit. OpacServer answers from a map of exact request
 * targets to fixture pages, so a wrongly built address shows up as a failed page. The tests
 * compare the requests in order, the records and the calls of the hooks. Two further tests use a
 * server with practically endless hits to check what ends a lookup: the page cap, the receiver or
 * a stop request.
 */
#include "net/opac_lookup.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "fake_services.h"
#include "loopback_server.h"
#include "opac_fixtures.h"
#include "text/codepage.h"

namespace verode::net {
namespace {

using text::Utf8ToGbk;

// With the clock fixed, a record built for the expectation is byte for byte the one built during
// the lookup, even if a second passes between them.
constexpr marc::LocalDateTime kNow{2026, 3, 5, 9, 7, 2};
constexpr std::string_view kIsbnLine = "978-7-5600-1234-5";

// OpacServer compares the whole target, so the order of the parameters counts. The number repeats
// kIsbnLine and has to change with it.
std::string SearchTarget(std::string_view session) {
    return "/F/" + std::string(session) +
           "?func=find-m&request=978-7-5600-1234-5&format=000&adjacent=Y&find_base=NLC01"
           "&find_code=ISB";
}

// Five zeros are put before the entry, which makes the six digits of the request only for entries
// 1 to 9: 3 becomes 000003.
std::string ViewTarget(std::string_view session, std::string_view setNumber, int entry) {
    return "/F/" + std::string(session) +
           "?func=full-set-set&set_number=" + std::string(setNumber) + "&set_entry=00000" +
           std::to_string(entry) + "&format=001";
}

marc::RecordBuilder FixedBuilder() {
    return marc::RecordBuilder(Utf8ToGbk("测试编目中心"), [] { return kNow; });
}

// Serves fixture pages by exact request target; anything else is a 404.
class OpacServer {
public:
    explicit OpacServer(std::map<std::string, std::string> pagesByTarget)
        : m_pagesByTarget(std::move(pagesByTarget)),
          m_server([this](const httplib::Request& request, httplib::Response& response) {
              // A case makes a page fail simply by leaving its target out of the map.
              const auto page = m_pagesByTarget.find(request.target);
              if (page == m_pagesByTarget.end()) {
                  response.status = 404;
                  response.set_content("<html>not found</html>", "text/html");
                  return;
              }
              // The port is known only once the server runs, so the page is filled in at each
              // request and its form action points back here.
              response.set_content(test::ReadOpacFixture(page->second, m_server.Origin()),
                                   "text/html; charset=utf-8");
          }) {}

    std::string Host() const { return "127.0.0.1:" + std::to_string(m_server.Port()); }
    std::vector<std::string> Targets() const { return m_server.Targets(); }

private:
    // The handler uses both members through this. The map comes first so that it is ready before
    // the server starts and is destroyed only after the server.
    std::map<std::string, std::string> m_pagesByTarget;
    test::LoopbackServer m_server;
};

struct LookupRun {
    std::string records;
    int pauses = 0;
    int pumps = 0;
};

LookupRun LookUp(const OpacServer& server, marc::RecordBuilder& builder) {
    Settings settings;
    settings.httpConnectTimeoutMs = 2000;
    settings.httpTotalTimeoutMs = 5000;
    LookupRun run;
    LookupHooks hooks;
    hooks.failurePause = [&] { ++run.pauses; };
    hooks.processMessages = [&] { ++run.pumps; };
    OpacLookup lookup(server.Host(), MakePageFetcher(settings), builder);
    run.records = lookup.GetOneIsbnData(kIsbnLine, hooks);
    return run;
}

TEST(OpacLookup, FollowsEntrySearchAndMarcViews) {
    const std::string session = "SESSION-12345";
    struct Case {
        const char* name;
        std::map<std::string, std::string> pages;
        std::vector<std::string> targets;
        std::vector<std::string_view> recordLines;  // field lines of each record, in order
        int pauses;
        int pumps;
    };
    // In the first case the middle hit yields no record, yet pumps is 3: messages are processed
    // once for each view that was fetched. When the second of three views fails, the third is not
    // requested and the record already built is given up too, leaving pumps at 1. Only a failure
    // at the entry page pauses; a failed search page or view does not.
    const Case cases[] = {
        {"three hits, the middle one without a field to take",
         {{"/F", "entry.html"},
          {SearchTarget(session), "search_set_number.html"},
          {ViewTarget(session, "004711", 1), "marc_view_book.html"},
          {ViewTarget(session, "004711", 2), "marc_view_fields_to_drop.html"},
          {ViewTarget(session, "004711", 3), "marc_view_english.html"}},
         {"/F", SearchTarget(session), ViewTarget(session, "004711", 1),
          ViewTarget(session, "004711", 2), ViewTarget(session, "004711", 3)},
         {test::kBookFieldLinesUtf8, test::kEnglishFieldLinesUtf8},
         0,
         3},
        {"set number from the onclick marker",
         {{"/F", "entry.html"},
          {SearchTarget(session), "search_onclick.html"},
          {ViewTarget(session, "004712", 1), "marc_view_english.html"}},
         {"/F", SearchTarget(session), ViewTarget(session, "004712", 1)},
         {test::kEnglishFieldLinesUtf8},
         0,
         1},
        {"form named with quotes",
         {{"/F", "entry_quoted_form.html"},
          {SearchTarget("QUOTED-777"), "search_onclick.html"},
          {ViewTarget("QUOTED-777", "004712", 1), "marc_view_book.html"}},
         {"/F", SearchTarget("QUOTED-777"), ViewTarget("QUOTED-777", "004712", 1)},
         {test::kBookFieldLinesUtf8},
         0,
         1},
        {"a hit whose page fails gives no record",
         {{"/F", "entry.html"}, {SearchTarget(session), "search_onclick.html"}},
         {"/F", SearchTarget(session), ViewTarget(session, "004712", 1)},
         {},
         0,
         0},
        {"a hit whose page fails leaves the others without a record too",
         {{"/F", "entry.html"},
          {SearchTarget(session), "search_set_number.html"},
          {ViewTarget(session, "004711", 1), "marc_view_book.html"},
          {ViewTarget(session, "004711", 3), "marc_view_english.html"}},
         {"/F", SearchTarget(session), ViewTarget(session, "004711", 1),
          ViewTarget(session, "004711", 2)},
         {},
         0,
         1},
        {"no set number",
         {{"/F", "entry.html"}, {SearchTarget(session), "search_without_set_number.html"}},
         {"/F", SearchTarget(session)},
         {},
         0,
         0},
        {"no hits",
         {{"/F", "entry.html"}, {SearchTarget(session), "search_no_hits.html"}},
         {"/F", SearchTarget(session)},
         {},
         0,
         0},
        {"hit count that does not read",
         {{"/F", "entry.html"}, {SearchTarget(session), "search_unreadable_count.html"}},
         {"/F", SearchTarget(session)},
         {},
         0,
         0},
        {"search page fails, without a pause",
         {{"/F", "entry.html"}},
         {"/F", SearchTarget(session)},
         {},
         0,
         0},
        {"entry page without form1 pauses", {{"/F", "entry_without_form.html"}}, {"/F"}, {}, 1, 0},
        {"entry page fails and pauses", {}, {"/F"}, {}, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const OpacServer server(c.pages);
        marc::RecordBuilder builder = FixedBuilder();
        const LookupRun run = LookUp(server, builder);

        // The expectation comes from a second builder with the same name and clock, fed the same
        // records in the same order. Each record is closed by a CR.
        marc::RecordBuilder expectedBuilder = FixedBuilder();
        std::string expected;
        for (const std::string_view lines : c.recordLines) {
            expected += expectedBuilder.BookDataToBookMarc(text::Utf8ToGb18030(lines)) + "\r";
        }
        EXPECT_EQ(server.Targets(), c.targets);
        EXPECT_EQ(run.records, expected);
        EXPECT_EQ(run.pauses, c.pauses);
        EXPECT_EQ(run.pumps, c.pumps);
    }
}

TEST(OpacLookup, GetCsUrlReadsAFreshEntryPageEachTime) {
    const OpacServer server(std::map<std::string, std::string>{{"/F", "entry.html"}});
    marc::RecordBuilder builder = FixedBuilder();
    const OpacLookup lookup(server.Host(), MakePageFetcher(Settings{}), builder);
    const std::string action = "http://" + server.Host() + "/F/SESSION-12345";
    EXPECT_EQ(lookup.GetCsUrl(), action);
    EXPECT_EQ(lookup.GetCsUrl(), action);
    // Two requests for /F show that the session address is not kept between calls.
    EXPECT_EQ(server.Targets(), (std::vector<std::string>{"/F", "/F"}));
}

TEST(OpacLookup, EndlessHitsEndAtTheCapOrTheReceiver) {
    // The search claims 2,147,483,647 hits; every MARC view shows a book.
    struct Case {
        const char* name;
        int maxHitPages;
        // With -1 the receiver takes everything, since the count it is compared with starts at 1.
        int refuseAfterRecords;  // the receiver wants no more after this many
        OpacEnd end;
        int views;
    };
    // The record at which the receiver refuses has already been delivered, so refusing after 3
    // still means 3 records and 3 views. A cap of 0 lets the entry and search pages through but no
    // view.
    const Case cases[] = {
        {"the cap", 4, -1, OpacEnd::HitPageCap, 4},
        {"a receiver that wants no more", 50, 3, OpacEnd::ReceiverRefused, 3},
        {"no pages at all", 0, -1, OpacEnd::HitPageCap, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const test::ManyHitsOpac server(2147483647);
        marc::RecordBuilder builder = FixedBuilder();
        Settings settings;
        settings.httpTotalTimeoutMs = 5000;
        int received = 0;
        OpacLookup lookup(server.Host(), MakePageFetcher(settings), builder, c.maxHitPages);
        const OpacEnd end = lookup.LookUpRecords(kIsbnLine, [&](std::string_view record) {
            EXPECT_EQ(record,
                      FixedBuilder().BookDataToBookMarc(Utf8ToGbk(test::kBookFieldLinesUtf8)));
            return ++received != c.refuseAfterRecords;
        });
        EXPECT_EQ(end, c.end);
        EXPECT_EQ(received, c.views);
        EXPECT_EQ(server.Targets().size(), static_cast<std::size_t>(2 + c.views));
    }
}

TEST(OpacLookup, AStopIsTakenBeforeTheNextPage) {
    // The search claims 2,147,483,647 hits. The stop is asked for before every
    // page; once it is there, no page follows, and whatever records were
    // handed on are not the line's whole answer.
    struct Case {
        const char* name;
        // The questions come before the entry page, before the search page and before each view.
        // The sixth is therefore the one before the fourth view, when 2 + 3 = 5 pages were read
        // and 3 records handed on.
        int stopAtQuestion;  // the first question, counted from 1, that is answered yes
        std::size_t pages;   // entry page, search page, then MARC views
        int records;
    };
    const Case cases[] = {
        {"asked for before the lookup", 1, 0, 0},
        {"after the entry page", 2, 1, 0},
        {"after the search page", 3, 2, 0},
        {"after the third hit", 6, 5, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const test::ManyHitsOpac server(2147483647);
        marc::RecordBuilder builder = FixedBuilder();
        Settings settings;
        settings.httpTotalTimeoutMs = 5000;
        int questions = 0;
        LookupHooks hooks;
        // Once given, the answer stays yes, however often the lookup asks again.
        hooks.stopRequested = [&] { return ++questions >= c.stopAtQuestion; };
        OpacLookup lookup(server.Host(), MakePageFetcher(settings), builder);
        int received = 0;
        const OpacEnd end = lookup.LookUpRecords(
            kIsbnLine,
            [&](std::string_view) {
                ++received;
                return true;
            },
            hooks);
        EXPECT_EQ(end, OpacEnd::Stopped);
        EXPECT_EQ(received, c.records);
        EXPECT_EQ(server.Targets().size(), c.pages);

        // Counting restarts so that the second lookup stops at the same place; its requests add to
        // the first ones, hence twice the pages. LookUpRecords had passed on up to three records
        // by then, but GetOneIsbnData returns all of a line's records or none.
        questions = 0;
        EXPECT_EQ(lookup.GetOneIsbnData(kIsbnLine, hooks), "") << "none of the line's records";
        EXPECT_EQ(server.Targets().size(), 2 * c.pages);
    }
}

}  // namespace
}  // namespace verode::net
