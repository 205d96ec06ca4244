/*
 * Checks how a Z39.50 source reports what a target answers, against test servers on the loopback
 * address. The fake server serves a given record and behaves according to the database name, such
 * as Empty or Busy; Ztest supplies MARC21 records and diagnostics. Each question goes through
 * RecordsFor with a PauseCountingContext, which counts the pauses and can stop the run. Where the
 * answer does not show what was sent, the tests read it from the server's log.
 */
#include "run/zoom_source.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "marc/record_builder.h"
#include "server_process.h"
#include "zoom_servers.h"

namespace verode::run {
namespace {

using test::ZoomServerKind;
using test::ZoomTestServer;

class PauseCountingContext : public SourceContext {
public:
    bool stop = false;
    bool stopDuringPause = false;
    int pauses = 0;

    bool StopRequested() override { return stop; }
    void FailurePause() override {
        ++pauses;
        // A stop stays set once it is there. One that comes during the pause is seen only when the
        // source asks StopRequested again, so this tests the check before the second try.
        stop = stop || stopDuringPause;
    }
    void KeepAlive() override {}
    int DatabaseNumber() override { return 0; }
};

std::string UnimarcRecord() {
    marc::RecordBuilder builder("T", [] { return marc::LocalDateTime{2026, 1, 2, 3, 4, 5}; });
    // The title is four bytes of GBK text, so the comparison with the record received would show
    // any conversion on the way.
    return builder.BookDataToBookMarc("2001 |a\xD6\xD0\xCE\xC4|fA");
}

SourceSettings Source(std::string url, RecordSyntax syntax) {
    SourceSettings source;
    source.name = "union";
    source.url = std::move(url);
    source.syntax = syntax;
    // The character set follows the syntax, so that a case has to name the syntax alone.
    source.charset = syntax == RecordSyntax::Marc21 ? RecordCharset::Marc8 : RecordCharset::Gbk;
    source.maxRecords = 3;
    return source;
}

// 7-5037-1744-0 is ISBN 978-7-5037-1744-4.
const IsbnQuery kQuery{"7-5037-1744-0", "9787503717444"};

TEST(ZoomSource, TurnsEveryAnswerOfATargetIntoTheRunsOwn) {
    const std::string record = UnimarcRecord();
    ZoomTestServer fake(ZoomServerKind::Fake, record);
    ZoomTestServer ztest(ZoomServerKind::Ztest);
    // A port on which no server was started, so the connection itself fails.
    const std::string down =
        "z3950://127.0.0.1:" + std::to_string(test::FreeLoopbackPort()) + "/Books";
    struct Case {
        const char* name;
        std::string url;
        RecordSyntax syntax;
        SourceOutcome outcome;
        std::size_t records;
        int malformed;
        int pauses;
        std::string reason;  // its start
    };
    // A busy answer costs one pause and one more try: BusyOnce then gives its record, while Busy
    // fails with the pause count still at 1. Another diagnostic or a failed connection ends the
    // question without a pause. Hits in the wrong syntax still count as the outcome Records, with
    // an empty list and all three reported as malformed.
    const Case cases[] = {
        {"UNIMARC records", fake.Z3950Url("Books"), RecordSyntax::Unimarc, SourceOutcome::Records,
         1, 0, 0, ""},
        {"MARC21 records", ztest.Z3950Url("Default"), RecordSyntax::Marc21, SourceOutcome::Records,
         3, 0, 0, ""},
        {"hits in another syntax only", ztest.Z3950Url("Default"), RecordSyntax::Unimarc,
         SourceOutcome::Records, 0, 3, 0, ""},
        {"no hits", fake.Z3950Url("Empty"), RecordSyntax::Unimarc, SourceOutcome::NothingHeld, 0, 0,
         0, ""},
        {"busy, then records", fake.Z3950Url("BusyOnce"), RecordSyntax::Unimarc,
         SourceOutcome::Records, 1, 0, 1, ""},
        {"busy twice", fake.Z3950Url("Busy"), RecordSyntax::Unimarc, SourceOutcome::Failed, 0, 0, 1,
         "Bib-1 diagnostic 2: Temporary system error"},
        {"a diagnostic", ztest.Z3950Url("Nowhere"), RecordSyntax::Unimarc, SourceOutcome::Failed, 0,
         0, 0, "Bib-1 diagnostic 109: Database unavailable: Nowhere"},
        {"down", down, RecordSyntax::Unimarc, SourceOutcome::Failed, 0, 0, 0,
         "Connect failed (10000)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZoomSource source(Source(c.url, c.syntax));
        PauseCountingContext context;
        const SourceAnswer answer = source.RecordsFor(kQuery, context);
        EXPECT_EQ(answer.source, "union");
        EXPECT_EQ(answer.outcome, c.outcome) << answer.reason;
        EXPECT_EQ(answer.form,
                  c.syntax == RecordSyntax::Marc21 ? RecordForm::Marc21 : RecordForm::Unimarc);
        EXPECT_EQ(answer.records.size(), c.records);
        EXPECT_EQ(answer.malformed, c.malformed);
        EXPECT_EQ(context.pauses, c.pauses);
        EXPECT_EQ(answer.failure, c.outcome == SourceOutcome::Failed ? SourceFailure::TargetFailed
                                                                     : SourceFailure::None);
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix. Whatever follows it in the message is left open.
        EXPECT_EQ(answer.reason.rfind(c.reason, 0), 0u) << answer.reason;
        EXPECT_FALSE(answer.charged);
        // Picks the cases in which the fake server's record came through, which must arrive byte
        // for byte.
        if (c.syntax == RecordSyntax::Unimarc && c.records == 1) {
            EXPECT_EQ(answer.records, std::vector<std::string>{record});
        }
    }
}

TEST(ZoomSource, AsksForBothFormsOfTheIsbnWhereTheBookHasTwo) {
    ZoomTestServer ztest(ZoomServerKind::Ztest);
    ZoomSource source(Source(ztest.Z3950Url("Default"), RecordSyntax::Marc21));
    PauseCountingContext context;
    source.RecordsFor(kQuery, context);
    // A 979 ISBN has no ten-digit form, so this question must go out with a single term.
    source.RecordsFor({"979-10-00000-00-8", "9791000000008"}, context);
    const std::string log = ztest.Log();
    // Attribute 1=7 searches by ISBN. The ten-digit form drops 978 and has a check digit of its
    // own: 9787503717444 becomes 7503717440. The hyphens of the query are gone in both terms.
    EXPECT_NE(log.find("@or @attr 1=7 9787503717444 @attr 1=7 7503717440"), std::string::npos)
        << log;
    // The term follows the attribute set directly, which shows that no @or stands before it.
    EXPECT_NE(log.find("RPN @attrset Bib-1 @attr 1=7 9791000000008"), std::string::npos) << log;
}

TEST(ZoomSource, AsksNothingOnceTheRunIsStopped) {
    ZoomTestServer fake(ZoomServerKind::Fake, UnimarcRecord());
    struct Case {
        const char* name;
        const char* database;
        bool stopBefore;
        int pauses;
    };
    const Case cases[] = {
        {"stopped before", "Books", true, 0},
        {"stopped in the pause after a busy answer", "Busy", false, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ZoomSource source(Source(fake.Z3950Url(c.database), RecordSyntax::Unimarc));
        PauseCountingContext context;
        context.stop = c.stopBefore;
        // Set for both cases, but it takes effect only in a pause, and the first case expects
        // none.
        context.stopDuringPause = true;
        const SourceAnswer answer = source.RecordsFor(kQuery, context);
        EXPECT_EQ(answer.outcome, SourceOutcome::Failed);
        // The stop outranks the busy answer before it, which would otherwise be reported as
        // TargetFailed.
        EXPECT_EQ(answer.failure, SourceFailure::Stopped);
        EXPECT_EQ(context.pauses, c.pauses);
    }
    // One search, the busy one; none after the stop.
    const std::string log = fake.Log();
    // Both cases share one server, so its log covers them together: a search in the first case, or
    // a second try in the other, would raise the count to 2.
    std::size_t searches = 0;
    for (std::size_t at = log.find("Search "); at != std::string::npos;
         at = log.find("Search ", at + 1)) {
        ++searches;
    }
    EXPECT_EQ(searches, 1u) << log;
}

}  // namespace
}  // namespace verode::run
