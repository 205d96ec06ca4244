// ZoomTarget against Zebra, the server libraries run, over Z39.50 and SRU:
// a book found by either ISBN form its record holds, every record of a book,
// the records byte for byte as the target holds them.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "net/zoom_target.h"
#include "server_process.h"
#include "zebra_books.h"
#include "zebra_server.h"

namespace verode::net {
namespace {

enum class Protocol { Z3950, Sru };

// Both protocols run against one catalogue and one Zebra server, set up once for the suite. The
// tests only read from them, so their order does not matter.
class ZebraTarget : public ::testing::TestWithParam<Protocol> {
protected:
    // The catalogue comes first because the server is started with its records; the teardown goes
    // the other way round.
    static void SetUpTestSuite() {
        s_catalogue = std::make_unique<test::ZebraCatalogue>(test::BuildZebraCatalogue());
        s_zebra = std::make_unique<test::ZebraServer>(s_catalogue->records);
    }
    static void TearDownTestSuite() {
        s_zebra.reset();
        s_catalogue.reset();
    }

    static SourceSettings Source(const std::string& url) {
        SourceSettings source;
        source.name = "zebra";
        source.url = url;
        return source;
    }
    // GetParam() has a value only while a test runs, so this and AsReceived() cannot be called
    // from the suite's setup.
    static std::string Url() {
        return GetParam() == Protocol::Z3950 ? s_zebra->Z3950Url() : s_zebra->SruUrl();
    }

    // Turns catalogue records into what the client should see: unchanged over Z39.50, passed
    // through AsReceivedOverSru over SRU. It works on its own copy, so the shared catalogue stays
    // as it is.
    static std::vector<std::string> AsReceived(std::vector<std::string> records) {
        if (GetParam() == Protocol::Sru) {
            for (std::string& record : records) {
                record = test::AsReceivedOverSru(record);
            }
        }
        return records;
    }

    static std::unique_ptr<test::ZebraCatalogue> s_catalogue;
    static std::unique_ptr<test::ZebraServer> s_zebra;
};

std::unique_ptr<test::ZebraCatalogue> ZebraTarget::s_catalogue;
std::unique_ptr<test::ZebraServer> ZebraTarget::s_zebra;

// One target for the whole list, as in a run: the connection is kept.
TEST_P(ZebraTarget, FindsEveryBookByEitherIsbnFormItsRecordsHold) {
    ZoomTarget target(Source(Url()));
    for (const test::ZebraBook& book : s_catalogue->books) {
        SCOPED_TRACE(book.name);
        // Both ISBN forms go into one search, and the full list is compared, so a missing record,
        // a duplicate or a different order fails the test.
        const ZoomAnswer answer = target.Search({book.isbn13, book.isbn10});
        EXPECT_EQ(answer.outcome,
                  book.records.empty() ? ZoomOutcome::NoneHeld : ZoomOutcome::Records)
            << answer.reason << "\n"
            << s_zebra->Log();
        EXPECT_EQ(answer.records, AsReceived(book.records));
        EXPECT_EQ(answer.malformed, 0);
    }
}

TEST_P(ZebraTarget, TakesNoMoreRecordsThanAllowed) {
    SourceSettings source = Source(Url());
    source.maxRecords = 1;
    ZoomTarget target(source);
    const test::ZebraBook& twoRecords = s_catalogue->books[1];
    // The limit of 1 proves something only if the book has more than one record, so the test stops
    // here should the catalogue change.
    ASSERT_EQ(twoRecords.records.size(), 2u);

    const ZoomAnswer answer = target.Search({twoRecords.isbn13, twoRecords.isbn10});

    EXPECT_EQ(answer.outcome, ZoomOutcome::Records) << answer.reason;
    EXPECT_EQ(answer.records, AsReceived({twoRecords.records[0]}));
}

// A diagnostic, or no server at all, is a failure to report, never "the
// target lacks the book".
TEST_P(ZebraTarget, FailsRatherThanHoldingNothingWhenItCannotAsk) {
    const std::string scheme = GetParam() == Protocol::Z3950 ? "z3950" : "sru";
    // Nothing is expected to listen on this port, so the connection itself fails. The other
    // address reaches the running Zebra but names a database it does not have, so there the
    // refusal comes from the server.
    const std::string down =
        scheme + "://127.0.0.1:" + std::to_string(test::FreeLoopbackPort()) + "/Books";
    const std::string unknownDatabase =
        scheme + "://127.0.0.1:" + std::to_string(s_zebra->Port()) + "/NoSuchBase";
    // A book from the catalogue, so that the failure cannot be put down to the ISBN asked for.
    const test::ZebraBook& held = s_catalogue->books[0];
    for (const std::string& url : {down, unknownDatabase}) {
        SCOPED_TRACE(url);
        ZoomTarget target(Source(url));
        const ZoomAnswer answer = target.Search({held.isbn13, held.isbn10});
        EXPECT_EQ(answer.outcome, ZoomOutcome::Failed);
        EXPECT_TRUE(answer.records.empty());
        // The reason must be filled in, as it is what tells the user why the source gave nothing.
        EXPECT_FALSE(answer.reason.empty());
    }
}

// The names given here replace the default indexes 0 and 1 at the end of the test names, so a
// failure shows its protocol.
INSTANTIATE_TEST_SUITE_P(Protocols, ZebraTarget, ::testing::Values(Protocol::Z3950, Protocol::Sru),
                         [](const ::testing::TestParamInfo<Protocol>& info) {
                             return info.param == Protocol::Z3950 ? "Z3950" : "Sru";
                         });

}  // namespace
}  // namespace verode::net
