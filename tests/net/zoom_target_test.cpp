/*
 * Searches live servers on the loopback address with the Z39.50 and SRU client: yaz-ztest for the
 * fixture's tests, the fake target for the busy case and a small HTTP server for refusals. A test
 * fills in source settings, builds a target from them, searches for a book and inspects the
 * answer's outcome, records, malformed count and reason. The outcomes keep apart records, nothing
 * held, a busy target and a failed one.
 */
#include "net/zoom_target.h"

#include <gtest/gtest.h>

#include <chrono>

#include "loopback_server.h"
#include "marc/record_view.h"
#include "server_process.h"
#include "zoom_servers.h"

namespace verode::net {
namespace {

using Clock = std::chrono::steady_clock;

// 0-306-40615-2 is ISBN 978-0-306-40615-7. yaz-ztest takes the first number
// of a Z39.50 query for the count of its hits.
const ZoomQuery kBook{"9780306406157", "0306406152"};
// A leading 0 makes yaz-ztest report no hits over Z39.50. The empty second form leaves the query
// with a single term.
const ZoomQuery kNoHits{"0", ""};

// The cap of three is enough to show that the limit holds and that neighbouring records differ.
SourceSettings Target(std::string url, RecordSyntax syntax = RecordSyntax::Marc21) {
    SourceSettings source;
    source.name = "ztest";
    source.url = std::move(url);
    source.syntax = syntax;
    source.charset = RecordCharset::Marc8;
    source.maxRecords = 3;
    return source;
}

// GoogleTest builds a new fixture for each test, so each has a server process of its own, and
// neither its log nor a Stop() reaches another test.
class ZoomTargetTest : public ::testing::Test {
protected:
    test::ZoomTestServer m_ztest{test::ZoomServerKind::Ztest};
};

// A sound MARC21 record in UTF-8, as the records file for MARC21 takes it.
void ExpectOurMarc21(const std::string& record) {
    EXPECT_FALSE(marc::RecordView(record).FindDamage().has_value());
    // Fatal, because position 9 is read next. It leaves this helper only; the calling test goes
    // on.
    ASSERT_GT(record.size(), 9u);
    EXPECT_EQ(record[9], 'a');
}

TEST_F(ZoomTargetTest, TakesAtMostTheConfiguredRecordsOverZ3950AndSru) {
    for (const std::string& url : {m_ztest.Z3950Url("Default"), m_ztest.SruUrl("Default")}) {
        ZoomTarget target(Target(url));
        const ZoomAnswer answer = target.Search(kBook);
        ASSERT_EQ(answer.outcome, ZoomOutcome::Records) << url << ": " << answer.reason;
        EXPECT_EQ(answer.malformed, 0) << url;
        // Records 0 to 2 are indexed below, so a wrong count has to end the test here.
        ASSERT_EQ(answer.records.size(), 3u) << url;
        for (const std::string& record : answer.records) {
            ExpectOurMarc21(record);
        }
        EXPECT_NE(answer.records[0].find("How to program a computer"), std::string::npos) << url;
        // Three different records, not one three times.
        EXPECT_NE(answer.records[0], answer.records[1]) << url;
        EXPECT_NE(answer.records[1], answer.records[2]) << url;
    }
}

TEST_F(ZoomTargetTest, AsksForBothFormsOfTheIsbnAtOnce) {
    SourceSettings sru = Target(m_ztest.SruUrl("Default"));
    // The configured index name stands before each form of the ISBN in the logged SRU query,
    // whereas Z39.50 asks by Bib-1 use attribute 7.
    sru.sruIndex = "dc.identifier";
    ZoomTarget(Target(m_ztest.Z3950Url("Default"))).Search(kBook);
    ZoomTarget(sru).Search(kBook);
    ZoomTarget(Target(m_ztest.Z3950Url("Default"))).Search({"9791000000008", ""});
    const std::string log = m_ztest.Log();
    EXPECT_NE(log.find("@or @attr 1=7 9780306406157 @attr 1=7 0306406152"), std::string::npos)
        << log;
    EXPECT_NE(log.find("dc.identifier=9780306406157 or dc.identifier=0306406152"),
              std::string::npos)
        << log;
    // Without a second form there is no @or: the attribute set is followed directly by the one
    // term.
    EXPECT_NE(log.find("RPN @attrset Bib-1 @attr 1=7 9791000000008"), std::string::npos) << log;
}

TEST_F(ZoomTargetTest, TellsNoHitsFromRecordsOfAnotherSyntax) {
    ZoomTarget marc21(Target(m_ztest.Z3950Url("Default")));
    const ZoomAnswer none = marc21.Search(kNoHits);
    EXPECT_EQ(none.outcome, ZoomOutcome::NoneHeld) << none.reason;
    EXPECT_TRUE(none.records.empty());

    // yaz-ztest answers a request for UNIMARC with MARC21 records: hits, but
    // none a UNIMARC target should hand on.
    ZoomTarget unimarc(Target(m_ztest.Z3950Url("Default"), RecordSyntax::Unimarc));
    const ZoomAnswer foreign = unimarc.Search(kBook);
    EXPECT_EQ(foreign.outcome, ZoomOutcome::Records) << foreign.reason;
    EXPECT_TRUE(foreign.records.empty());
    // The three hits allowed by the cap are each counted as malformed. The outcome is still
    // Records, so a caller has to look at the record list too before it takes the search for a
    // success.
    EXPECT_EQ(foreign.malformed, 3);
}

TEST_F(ZoomTargetTest, ReportsDiagnosticsAndTimeOutsAsFailures) {
    ZoomTarget unknown(Target(m_ztest.Z3950Url("Nowhere")));
    const ZoomAnswer diagnostic = unknown.Search(kBook);
    EXPECT_EQ(diagnostic.outcome, ZoomOutcome::Failed);
    // The reason joins the diagnostic set and code, its message and the additional information,
    // which here is the database name.
    EXPECT_EQ(diagnostic.reason, "Bib-1 diagnostic 109: Database unavailable: Nowhere");

    // The search would take a minute; the time-out ends it after one second.
    SourceSettings slow = Target(m_ztest.Z3950Url("Slow60"));
    slow.timeoutMs = 1000;
    ZoomTarget target(slow);
    const Clock::time_point begun = Clock::now();
    const ZoomAnswer timedOut = target.Search(kBook);
    // Thirty seconds leaves room for a slow machine and is still well under the minute the search
    // would need.
    EXPECT_LT(Clock::now() - begun, std::chrono::seconds(30));
    EXPECT_EQ(timedOut.outcome, ZoomOutcome::Failed);
    EXPECT_EQ(timedOut.reason, "Timeout (10007)");
}

TEST_F(ZoomTargetTest, OpensANewConnectionAfterAFailure) {
    // One target object serves the three searches. Its connection dies with the server, so the
    // last search succeeds only over a new one; Start() reuses the port, which keeps the URL
    // valid.
    ZoomTarget target(Target(m_ztest.Z3950Url("Default")));
    ASSERT_EQ(target.Search(kBook).outcome, ZoomOutcome::Records);
    m_ztest.Stop();
    const ZoomAnswer down = target.Search(kBook);
    EXPECT_EQ(down.outcome, ZoomOutcome::Failed);
    EXPECT_FALSE(down.reason.empty());
    m_ztest.Start();
    const ZoomAnswer again = target.Search(kBook);
    EXPECT_EQ(again.outcome, ZoomOutcome::Records) << again.reason;
    EXPECT_EQ(again.records.size(), 3u);
}

TEST(ZoomTarget, TellsABusyTargetFromAFailedOne) {
    test::ZoomTestServer fake(test::ZoomServerKind::Fake);
    ZoomTarget busy(Target(fake.Z3950Url("Busy"), RecordSyntax::Unimarc));
    const ZoomAnswer answer = busy.Search(kBook);
    EXPECT_EQ(answer.outcome, ZoomOutcome::Busy);
    EXPECT_EQ(answer.reason, "Bib-1 diagnostic 2: Temporary system error: try later");
}

TEST(ZoomTarget, TakesAnSruTargetsHttpRefusalForBusyOnlyWhenItSaysSo) {
    struct Case {
        int status;
        ZoomOutcome outcome;
    };
    for (const Case c : {Case{503, ZoomOutcome::Busy}, Case{429, ZoomOutcome::Busy},
                         Case{404, ZoomOutcome::Failed}, Case{500, ZoomOutcome::Failed}}) {
        // The server lives for one pass of the loop, no longer than the `c` its handler refers to.
        test::LoopbackServer http([&c](const httplib::Request&, httplib::Response& response) {
            response.status = c.status;
            response.set_content("<html>no</html>", "text/html");
        });
        ZoomTarget target(Target("sru://127.0.0.1:" + std::to_string(http.Port()) + "/Books"));
        const ZoomAnswer answer = target.Search(kBook);
        EXPECT_EQ(answer.outcome, c.outcome) << c.status << ": " << answer.reason;
        // Searching backwards from position 0 can match only at the start, so this is a prefix
        // test; any other reason gives npos.
        EXPECT_EQ(answer.reason.rfind("HTTP diagnostic " + std::to_string(c.status), 0), 0u)
            << answer.reason;
    }
}

TEST(ZoomTarget, FailsAtOnceWhenNobodyListens) {
    // The port was free a moment ago and nothing is started on it, so the connection is refused
    // instead of running into a time-out.
    SourceSettings source =
        Target("z3950://127.0.0.1:" + std::to_string(test::FreeLoopbackPort()) + "/Default");
    ZoomTarget target(source);
    const Clock::time_point begun = Clock::now();
    const ZoomAnswer answer = target.Search(kBook);
    EXPECT_LT(Clock::now() - begun, std::chrono::seconds(20));
    EXPECT_EQ(answer.outcome, ZoomOutcome::Failed);
    EXPECT_EQ(answer.reason.rfind("Connect failed (10000)", 0), 0u) << answer.reason;
}

}  // namespace
}  // namespace verode::net
