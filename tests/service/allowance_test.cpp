// What an answer with records costs, and who gets ZERO.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "net/service_protocol.h"
#include "service_fixture.h"
#include "store/sqlite_connection.h"

namespace verode::service {
namespace {

using namespace verode::net;
using test::Fetch;
using test::RawGet;
using test::RunningService;
using test::TestClock;
using test::TestDatabase;

// SetUp files the first under database 1 and the second twice under database 2, once as this
// ISBN-13 and once as the ISBN-10 7-5063-6543-X, so one request for it finds two records. The
// third is filed nowhere, which makes it the miss.
constexpr std::string_view kHeld = "9787536692930";
constexpr std::string_view kHeldTwice = "9787506365437";
constexpr std::string_view kNotHeld = "9787108012340";

// A test adds its accounts, calls Start, then asks over HTTP through Isbn and checks the cost
// through Allowance. m_service is null until Start has run, so Isbn must not be called before it.
class AllowanceTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_db.AddBook(1, kHeld, "Santi");
        m_db.AddBook(2, kHeldTwice, "Huozhe");
        m_db.AddBook(2, "7-5063-6543-X", "Huozhe, ISBN-10");
        // With the fallback off, a miss in database 3 is answered NoNlc, where a miss in database
        // 1 is Empty.
        m_db.Open()->SetOpacFallback(3, false);
    }

    // The 20 matches the number of answers that the two anonymous tests expect; a test with other
    // needs passes its own options.
    void Start(HandlerOptions options = {"1.3", 20}) {
        m_service = std::make_unique<RunningService>(m_db.Path(), m_clock.AsClock(), options);
    }

    IsbnOutcome Isbn(std::string_view code, std::string_view password, int db,
                     std::string_view isbn) const {
        return ReadIsbnAnswer(
                   Fetch(BuildIsbnRequest(m_service->BaseAddress(), code, password, db, isbn)))
            .outcome;
    }

    // Opens the database anew, so it sees what the service has committed. An unknown code makes
    // value() throw and fails the test.
    std::int64_t Allowance(std::string_view code) const {
        return m_db.Open()->FindAccount(code).value().allowance;
    }

    TestClock m_clock;
    TestDatabase m_db;
    // Declared last and so destroyed first: the service is gone before the database and the clock
    // it was started with.
    std::unique_ptr<RunningService> m_service;
};

TEST_F(AllowanceTest, OneUnitPerAnswerWithRecordsAndNeverBelowZero) {
    m_db.AddAccount("lib01", "pw", "", "2027-12-31", 3);
    Start();
    struct Step {
        const char* name;
        int db;
        std::string_view isbn;
        IsbnOutcome outcome;
        std::int64_t allowanceAfter;
    };
    // The steps share one account and build on each other, so their order matters: 3 units go to 2
    // for the double record, stay there for two kinds of miss, then fall to 1 and 0. 7536692935 is
    // the ISBN-10 of kHeld, and database 0 finds that book although it is filed under 1.
    const Step steps[] = {
        {"two records cost one", 2, kHeldTwice, IsbnOutcome::Records, 2},
        {"a miss costs nothing", 1, kNotHeld, IsbnOutcome::Empty, 2},
        {"NoNLC costs nothing", 3, kNotHeld, IsbnOutcome::NoNlc, 2},
        {"an ISBN-10 request finds and costs", 0, "7536692935", IsbnOutcome::Records, 1},
        {"the last unit", 0, kHeld, IsbnOutcome::Records, 0},
        {"nothing left", 0, kHeld, IsbnOutcome::Zero, 0},
        {"nothing left, also for a miss", 1, kNotHeld, IsbnOutcome::Zero, 0},
    };
    for (const Step& s : steps) {
        EXPECT_EQ(Isbn("lib01", "pw", s.db, s.isbn), s.outcome) << s.name;
        EXPECT_EQ(Allowance("lib01"), s.allowanceAfter) << s.name;
    }
    // A spent account can still log in and is told its balance of 0; it is the record request that
    // gets ZERO.
    EXPECT_EQ(ReadLoginAnswer(Fetch(BuildLoginRequest(m_service->BaseAddress(), "lib01", "pw")))
                  .allowance,
              0);
}

TEST_F(AllowanceTest, RefusedAccountsGetZeroAndLoseNothing) {
    m_db.AddAccount("barred", "pw", "", "2027-12-31", 5, true);
    // The service's day is 2027-06-15, so this account ended yesterday and the next one ends
    // today.
    m_db.AddAccount("expired", "pw", "", "2027-06-14", 5);
    m_db.AddAccount("lastday", "pw", "", "2027-06-15", 5);
    m_db.AddAccount("empty", "pw", "", "2027-12-31", 0);
    Start();
    struct Case {
        const char* name;
        std::string_view code;
        std::string_view password;
        IsbnOutcome outcome;
    };
    // The one row that may succeed comes last, after two wrong passwords for the same account.
    // They must neither cost a unit nor keep the right password out, so "lastday" goes from 5 to 4
    // in the whole table.
    const Case cases[] = {
        {"barred", "barred", "pw", IsbnOutcome::Zero},
        {"validity over", "expired", "pw", IsbnOutcome::Zero},
        {"exhausted", "empty", "pw", IsbnOutcome::Zero},
        {"wrong password", "lastday", "pv", IsbnOutcome::Zero},
        {"empty password", "lastday", "", IsbnOutcome::Zero},
        {"unknown code", "nobody", "pw", IsbnOutcome::Zero},
        {"last day of validity still downloads", "lastday", "pw", IsbnOutcome::Records},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Isbn(c.code, c.password, 0, kHeld), c.outcome) << c.name;
    }
    EXPECT_EQ(Allowance("barred"), 5);
    EXPECT_EQ(Allowance("expired"), 5);
    EXPECT_EQ(Allowance("lastday"), 4);

    // The date moves while the service runs and after this account has already been served, so an
    // earlier success must not carry it past its last day.
    m_clock.SetDate(2027, 6, 16);
    EXPECT_EQ(Isbn("lastday", "pw", 0, kHeld), IsbnOutcome::Zero) << "the day after";
    EXPECT_EQ(Allowance("lastday"), 4);
}

TEST_F(AllowanceTest, AnAnswerThatFailsAfterTheChecksSpendsNothing) {
    m_db.AddAccount("lib01", "pw", "", "2027-12-31", 3);
    Start();
    // The first answer verifies the password; later ones go from the account
    // check to the spent unit in one transaction.
    ASSERT_EQ(Isbn("lib01", "pw", 0, kHeld), IsbnOutcome::Records);
    // Taken after the first answer, so the unit which that one rightly spent is already in it.
    const std::string before = m_db.Snapshot();
    {
        // The record lookup fails from now on, after the account has passed.
        Connection broken(m_db.Path(), false, 5000);
        broken.Execute("DROP TABLE record_isbns");
    }
    struct Case {
        const char* name;
        std::string_view code;
        std::string_view password;
    };
    // The two ways to pay, from an account and from the address's daily count, must both be undone
    // when the lookup fails.
    const Case cases[] = {
        {"an account", "lib01", "pw"},
        {"anonymous", "", ""},
    };
    for (const Case& c : cases) {
        const std::string target = "/VeRode.asp?fun=isbn&code=" + std::string(c.code) +
                                   "&pass=" + std::string(c.password) +
                                   "&db=0&isbn=" + std::string(kHeld);
        EXPECT_EQ(RawGet(m_service->Port(), target).status, 500) << c.name;
    }
    // Comparing snapshots covers the anonymous case too, which has no account whose allowance
    // could be read.
    EXPECT_EQ(m_db.Snapshot(), before);
}

TEST_F(AllowanceTest, AnonymousUseIsTwentyAnswersWithRecordsPerAddressAndDay) {
    Start();
    const std::string held = "/VeRode.asp?fun=isbn&code=&pass=&db=0&isbn=" + std::string(kHeld);
    const std::string miss = "/VeRode.asp?fun=isbn&code=&pass=&db=1&isbn=" + std::string(kNotHeld);
    const int port = m_service->Port();
    // Each round sends a miss and a hit, 40 requests in all. If misses counted, the limit would be
    // reached after ten rounds.
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(RawGet(port, miss).body, "[OK]") << "misses are not counted";
        ASSERT_EQ(RawGet(port, held).body.substr(0, 6), "[OK]00") << "answer " << i + 1;
    }
    // Once the twenty are used up a miss is refused as well, so ZERO does not depend on whether
    // the book is held.
    EXPECT_EQ(RawGet(port, held).body, "[OK]ZERO");
    EXPECT_EQ(RawGet(port, miss).body, "[OK]ZERO");
    EXPECT_EQ(RawGet(port, held, "127.0.0.2").body.substr(0, 6), "[OK]00")
        << "another address has its own twenty";

    m_clock.SetDate(2027, 6, 16);
    EXPECT_EQ(RawGet(port, held).body.substr(0, 6), "[OK]00") << "a new day";
}

// Sends 8 * 500 = 4000 requests for 3000 units, so the clients compete for the last unit too. Two
// spends that read the same balance would show as more than 3000 answers with records.
TEST_F(AllowanceTest, ConcurrentClientsLoseNoDecrement) {
    constexpr int kClients = 8;
    constexpr int kRequestsEach = 500;
    constexpr std::int64_t kAllowance = 3000;
    m_db.AddAccount("busy", "pw", "", "2027-12-31", kAllowance);
    Start();
    const std::string url =
        BuildIsbnRequest(m_service->BaseAddress(), "busy", "pw", 0, std::string(kHeldTwice));
    // Every client thread adds to these counters, so they are atomic; the checks wait until the
    // threads are done.
    std::atomic<int> records = 0;
    std::atomic<int> zero = 0;
    std::atomic<int> other = 0;
    std::vector<std::thread> clients;
    for (int c = 0; c < kClients; ++c) {
        clients.emplace_back([&] {
            for (int i = 0; i < kRequestsEach; ++i) {
                switch (ReadIsbnAnswer(Fetch(url)).outcome) {
                    case IsbnOutcome::Records:
                        ++records;
                        break;
                    case IsbnOutcome::Zero:
                        ++zero;
                        break;
                    // Errors and unexpected outcomes are counted apart, so a failed request cannot
                    // pass for a refusal.
                    default:
                        ++other;
                }
            }
        });
    }
    // The threads use this function's locals by reference, and a std::thread destroyed unjoined
    // ends the program.
    for (std::thread& t : clients) {
        t.join();
    }
    EXPECT_EQ(other, 0);
    EXPECT_EQ(records, kAllowance);
    // 4000 - 3000 = 1000 requests must have been refused.
    EXPECT_EQ(zero, kClients * kRequestsEach - kAllowance);
    EXPECT_EQ(Allowance("busy"), 0);
}

TEST_F(AllowanceTest, ConcurrentAnonymousClientsGetTwentyBetweenThem) {
    Start();
    // An empty code and password make the request anonymous, and the clients share one address: 8
    // * 10 = 80 requests draw on a single daily count of 20.
    const std::string url =
        BuildIsbnRequest(m_service->BaseAddress(), "", "", 1, std::string(kHeld));
    std::atomic<int> records = 0;
    std::vector<std::thread> clients;
    for (int c = 0; c < 8; ++c) {
        clients.emplace_back([&] {
            for (int i = 0; i < 10; ++i) {
                if (ReadIsbnAnswer(Fetch(url)).outcome == IsbnOutcome::Records) {
                    ++records;
                }
            }
        });
    }
    for (std::thread& t : clients) {
        t.join();
    }
    EXPECT_EQ(records, 20);
}

}  // namespace
}  // namespace verode::service
