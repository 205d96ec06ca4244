// The service answered through the tool's own request builders, page fetch
// and answer readers: both sides must speak the same forms, whichever store
// is behind the service.

#include <gtest/gtest.h>

#include <string>

#include "net/service_protocol.h"
#include "service_fixture.h"

namespace verode::service {
namespace {

using namespace verode::net;
using test::Fetch;
using test::RunningService;
using test::TestClock;

// Runs the service on a filled test store and checks its answers to login, version, ISBN and
// finish requests. The fixture fills the store first and then starts the service on it. The tests
// build a request from m_base, fetch it and read the answer back into an outcome that is compared
// with a table or a fixed value. Finish reports are the exception: they are read from the store
// itself. The suite is instantiated for SQLite and PostgreSQL, so an expectation has to hold for
// both.
constexpr std::string_view kZhangSan = "\xD5\xC5\xC8\xFD";             // 张三
constexpr std::string_view kLibraryCode = "\xCD\xBC\xCA\xE9\xB9\xDD";  // 图书馆
// The blank and the & would break up a request that did not escape them, so a login with this
// password also tests the escaping. The & ends the hex escape before it; a hex digit in that place
// would be taken into the escape.
constexpr std::string_view kPasswordGbk = "\xC3\xDC \xC2\xEB&1";       // "密 码&1"

class ConformanceTest : public test::EveryStoreTest {
protected:
    void SetUp() override {
        EveryStoreTest::SetUp();
        // A skip in the base SetUp returns only from that function, so without this check the
        // lines below would go on to use a store that is not there.
        if (IsSkipped()) {
            return;
        }
        // The dates are set around the test clock's day, 2027-06-15: the account valid until that
        // day is still accepted, the one valid until 2027-06-14 has expired.
        m_db.AddAccount("lib01", "pw01", kZhangSan, "2027-12-31", 5);
        m_db.AddAccount(kLibraryCode, kPasswordGbk, "", "2027-06-15", 0);
        m_db.AddAccount("barred", "pw", "B", "2027-12-31", 5, true);
        m_db.AddAccount("expired", "pw", "E", "2027-06-14", 5);
        m_book = m_db.AddBook(1, "978-7-5366-9293-0", "Santi");
        // An ISBN-10 and an ISBN-13 of the same number: 7-5063-6543-X becomes 978-7-5063-6543-7
        // with its new check digit, so a search for 9787506365437 must find both records.
        m_twoFirst = m_db.AddBook(2, "7-5063-6543-X", "Huozhe");
        m_twoSecond = m_db.AddBook(2, "978-7-5063-6543-7", "Huozhe again");
        // Database 3 alone forbids the OPAC, which is what separates NoNlc from Empty when nothing
        // is found.
        m_db.Open()->SetOpacFallback(3, false);
        m_service = std::make_unique<RunningService>(m_db.Path(), m_clock.AsClock());
        m_base = m_service->BaseAddress();
    }

    LoginAnswer Login(std::string_view code, std::string_view password) const {
        return ReadLoginAnswer(Fetch(BuildLoginRequest(m_base, code, password)));
    }
    IsbnAnswer Isbn(std::string_view code, std::string_view password, int db,
                    std::string_view isbn) const {
        return ReadIsbnAnswer(Fetch(BuildIsbnRequest(m_base, code, password, db, isbn)));
    }

    TestClock m_clock;
    std::string m_book, m_twoFirst, m_twoSecond;
    // Declared after m_clock, and so destroyed before it and before the base class's database: the
    // service ends while both still exist.
    std::unique_ptr<RunningService> m_service;
    std::string m_base;
};

TEST_P(ConformanceTest, LoginGivesEveryOutcomeTheClientKnows) {
    struct Case {
        const char* name;
        std::string_view code;
        std::string_view password;
        LoginOutcome outcome;
        std::optional<int> allowance = std::nullopt;
        std::string_view name_ = "";
        std::string_view date = "";
    };
    // Fields left out of a row are expected to be absent or empty in the answer. The barred
    // account thus gives no name, and the expired one gives its last valid day but neither name
    // nor allowance. The password is judged before the bar, so a wrong one for "barred" gives
    // WrongPassword.
    const Case cases[] = {
        {"accepted, GBK name", "lib01", "pw01", LoginOutcome::Accepted, 5, kZhangSan, "2027-12-31"},
        {"GBK code and password, last valid day, nothing left", kLibraryCode, kPasswordGbk,
         LoginOutcome::Accepted, 0, "", "2027-06-15"},
        {"unknown code", "nobody", "pw01", LoginOutcome::NoSuchCode},
        {"empty code", "", "", LoginOutcome::NoSuchCode},
        {"code differs in case", "LIB01", "pw01", LoginOutcome::NoSuchCode},
        {"wrong password", "lib01", "pw02", LoginOutcome::WrongPassword},
        {"empty password", "lib01", "", LoginOutcome::WrongPassword},
        {"barred", "barred", "pw", LoginOutcome::Barred},
        {"barred, wrong password tells nothing more", "barred", "x", LoginOutcome::WrongPassword},
        {"validity over", "expired", "pw", LoginOutcome::Expired, std::nullopt, "", "2027-06-14"},
    };
    for (const Case& c : cases) {
        const LoginAnswer answer = Login(c.code, c.password);
        EXPECT_EQ(answer.outcome, c.outcome) << c.name;
        EXPECT_EQ(answer.allowance, c.allowance) << c.name;
        EXPECT_EQ(answer.name, c.name_) << c.name;
        EXPECT_EQ(answer.date, c.date) << c.name;
    }
}

TEST_P(ConformanceTest, VerCarriesTheNewestVersion) {
    EXPECT_EQ(ReadVerAnswer(Fetch(BuildVerRequest(m_base))), "1.30");
    // The part after the dot does not count as the number 30 here: 1.3 and 1.30 are the same
    // version, and a client at 1.3 is not told to be older.
    EXPECT_FALSE(IsVersionBelow("1.3", "1.30"));

    // A second service on the same database, differing in the version it announces; 1.3 is below
    // 1.4.
    RunningService newer(m_db.Path(), m_clock.AsClock(), HandlerOptions{"1.4", 20});
    const auto version = ReadVerAnswer(Fetch(BuildVerRequest(newer.BaseAddress())));
    ASSERT_TRUE(version);
    EXPECT_TRUE(IsVersionBelow("1.3", *version));
}

TEST_P(ConformanceTest, IsbnGivesEveryForm) {
    struct Case {
        const char* name;
        std::string_view code;
        std::string_view password;
        int db;
        std::string_view isbn;
        IsbnOutcome outcome;
        std::string records = "";
    };
    // Database 0 asks all of them. A miss there gives Empty although database 3 forbids the OPAC,
    // since another one allows it. An account with allowance 0 can log in, as tested above, but
    // its search gives Zero even for a book that is held.
    const Case cases[] = {
        {"one record, all databases", "lib01", "pw01", 0, "9787536692930", IsbnOutcome::Records,
         m_book + "\r"},
        {"two records, each followed by CR", "lib01", "pw01", 2, "9787506365437",
         IsbnOutcome::Records, m_twoFirst + "\r" + m_twoSecond + "\r"},
        {"anonymous use", "", "", 1, "9787536692930", IsbnOutcome::Records, m_book + "\r"},
        {"not held, OPAC allowed", "lib01", "pw01", 1, "9787108012340", IsbnOutcome::Empty},
        {"held elsewhere only", "lib01", "pw01", 2, "9787536692930", IsbnOutcome::Empty},
        {"not held, OPAC forbidden", "lib01", "pw01", 3, "9787108012340", IsbnOutcome::NoNlc},
        {"all databases: one allows the OPAC", "lib01", "pw01", 0, "9787108012340",
         IsbnOutcome::Empty},
        {"barred", "barred", "pw", 1, "9787536692930", IsbnOutcome::Zero},
        {"nothing left", kLibraryCode, kPasswordGbk, 1, "9787536692930", IsbnOutcome::Zero},
    };
    for (const Case& c : cases) {
        const IsbnAnswer answer = Isbn(c.code, c.password, c.db, c.isbn);
        EXPECT_EQ(answer.outcome, c.outcome) << c.name;
        EXPECT_EQ(answer.records, c.records) << c.name;
    }
}

TEST_P(ConformanceTest, FinishIsStoredWithTheClientsAddress) {
    // The stored time is written with the local offset, so the +08:00 expected below needs a fixed
    // zone, whatever the machine's own is.
    const test::ScopedTimeZone zone("Asia/Shanghai");
    Fetch(BuildFinishRequest(m_base, "", 20, 12, 15));
    Fetch(BuildFinishRequest(m_base, kLibraryCode, 3, -1, 0));
    const auto reports = m_db.Open()->ListReports(10);
    ASSERT_EQ(reports.size(), 2u);
    // The newest report comes first, so index 1 is the first one sent. Its empty code is stored as
    // kAnonymousUserCode.
    EXPECT_EQ(reports[1].code, kAnonymousUserCode);
    EXPECT_EQ(std::tie(reports[1].n1, reports[1].n2, reports[1].n3),
              std::make_tuple(std::int64_t{20}, std::int64_t{12}, std::int64_t{15}));
    EXPECT_EQ(reports[1].address, "127.0.0.1");
    EXPECT_EQ(reports[1].receivedAt, "2027-06-15T10:30:00+08:00");
    EXPECT_EQ(reports[0].code, kLibraryCode);
    // A negative count must come through the request and the store with its sign.
    EXPECT_EQ(reports[0].n2, -1);
}

INSTANTIATE_TEST_SUITE_P(Stores, ConformanceTest,
                         ::testing::Values(test::StoreKind::Sqlite, test::StoreKind::Postgres),
                         [](const auto& info) { return test::StoreKindName(info.param); });

}  // namespace
}  // namespace verode::service
