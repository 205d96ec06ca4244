// Several service instances on one store: nothing an answer depends on may
// live in one instance only. Each instance has its own connections, as two
// processes would; on PostgreSQL they could as well be on two machines.

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "net/service_protocol.h"
#include "service_fixture.h"

namespace verode::service {
namespace {

using namespace verode::net;
using test::Fetch;
using test::RawGet;
using test::RunningService;
using test::StoreKind;
using test::TestClock;

// The book every test asks for; SetUp() files it in database 1.
constexpr std::string_view kHeld = "9787536692930";

// Puts two services with separate store pools in front of one database, under one clock. Tests add
// their accounts first, then call StartTwo() and send requests to either instance.
class SharedStoreTest : public test::EveryStoreTest {
protected:
    void SetUp() override {
        EveryStoreTest::SetUp();
        // The skip in the base SetUp() returns only from that function, so without this check the
        // book would be added to a store that could not be opened.
        if (IsSkipped()) {
            return;
        }
        m_db.AddBook(1, kHeld, "Santi");
    }

    void StartTwo(HandlerOptions options = {"1.3", 20}) {
        for (auto& instance : m_instances) {
            instance = std::make_unique<RunningService>(m_db.Path(), m_clock.AsClock(), options);
        }
    }

    // Declared before the instances so that it is destroyed after them: their clock functions
    // point to it.
    TestClock m_clock;
    std::unique_ptr<RunningService> m_instances[2];
};

TEST_P(SharedStoreTest, TwoInstancesSpendTheLastUnitsExactlyOnce) {
    constexpr int kClientsEach = 8;
    // Sixteen clients compete for 500 units through two instances. If both could spend the same
    // unit, more than 500 records would come back; if a unit were lost, fewer.
    constexpr std::int64_t kLeft = 500;
    m_db.AddAccount("busy", "pw", "", "2027-12-31", kLeft);
    StartTwo();
    std::vector<std::string> urls;
    for (const auto& instance : m_instances) {
        urls.push_back(
            BuildIsbnRequest(instance->BaseAddress(), "busy", "pw", 0, std::string(kHeld)));
    }
    // A client that meets ZERO stops: then the account is spent for everyone.
    const test::Spending spent = test::SpendUntilZero(urls, kClientsEach);
    EXPECT_EQ(spent.other, 0);
    EXPECT_EQ(spent.records, kLeft);
    EXPECT_EQ(m_db.Open()->FindAccount("busy").value().allowance, 0);
}

TEST_P(SharedStoreTest, AnonymousAndReportCountsAreSharedByInstances) {
    // Three anonymous records and two stored reports a day. The requests alternate, three of each
    // kind to each instance, so counts kept per instance would let through six records and four
    // reports.
    HandlerOptions options{"1.3", 3};
    options.reportDailyLimit = 2;
    StartTwo(options);
    const std::string held = "/VeRode.asp?fun=isbn&code=&pass=&db=1&isbn=" + std::string(kHeld);
    const std::string finish = "/VeRode.asp?fun=finish&code=x&n1=1&n2=1&n3=1";
    int records = 0;
    for (int i = 0; i < 6; ++i) {
        const auto answer = RawGet(m_instances[i % 2]->Port(), held);
        records += answer.body.compare(0, 6, "[OK]00") == 0 ? 1 : 0;
        // A report over the limit gets the same answer as one that is kept; only the stored list
        // at the end tells them apart.
        EXPECT_EQ(RawGet(m_instances[i % 2]->Port(), finish).body, "[OK]");
    }
    EXPECT_EQ(records, 3);
    EXPECT_EQ(m_db.Open()->ListReports(100).size(), 2u);
}

TEST_P(SharedStoreTest, WrongPasswordsAtOneInstanceLockAtTheOther) {
    m_db.AddAccount("lib01", "pw", "", "2027-12-31", 5);
    HandlerOptions options{"1.3", 20};
    options.addressFailures = {600, 4};
    StartTwo(options);
    const std::string wrong = "/VeRode.asp?fun=login&code=lib01&pass=guess";
    const std::string right = "/VeRode.asp?fun=login&code=lib01&pass=pw";
    for (int i = 0; i < 4; ++i) {
        // Each instance sees just two of the four wrong passwords, fewer than the limit, so only a
        // shared count can lock the address.
        EXPECT_EQ(RawGet(m_instances[i % 2]->Port(), wrong, "127.0.0.2").body, "[OK]PASS");
    }
    // The right password now gets the answer of a wrong one. From another address the same login
    // succeeds and shows the allowance of 5, so it is the address that is locked and not the
    // account.
    EXPECT_EQ(RawGet(m_instances[1]->Port(), right, "127.0.0.2").body, "[OK]PASS");
    EXPECT_EQ(RawGet(m_instances[0]->Port(), right, "127.0.0.3").body.substr(0, 5), "[OK]5");
}

// A right password at one instance trusts its account at that address at
// every instance: one that has not seen the password yet spends one hash on
// it however the address and the account are flooded, unless guesses from
// that address locked the pair itself.
TEST_P(SharedStoreTest, ARightPasswordAtOneInstanceIsTrustedAtTheOther) {
    m_db.AddAccount("lib01", "pw1", "", "2027-12-31", 5);
    m_db.AddAccount("lib02", "pw2", "", "2027-12-31", 5);
    HandlerOptions options{"1.3", 20};
    // The limits are chosen so that each lock can be reached separately: two wrong passwords lock
    // a pair of address and account, while four failures are needed to lock an address or an
    // account.
    options.addressFailures = {600, 4};
    options.accountFailures = {600, 4};
    options.pairFailures = {600, 2};
    StartTwo(options);
    const auto login = [](std::string_view code, std::string_view password) {
        return "/VeRode.asp?fun=login&code=" + std::string(code) + "&pass=" + std::string(password);
    };
    const auto isbn = [](std::string_view code, std::string_view password) {
        return "/VeRode.asp?fun=isbn&code=" + std::string(code) + "&pass=" + std::string(password) +
               "&db=1&isbn=" + std::string(kHeld);
    };
    // One kind of request, sent `times` times in a row. `hashes` is the total for all of them,
    // which shows whether a password was really checked or answered without hashing.
    struct Step {
        const char* name;
        int instance;
        const char* from;
        std::string target;
        int times;
        std::string answer;  // the start of the body
        int hashes;          // at that instance
    };
    const Step steps[] = {
        {"both accounts log in at the first instance", 0, "127.0.0.2", login("lib01", "pw1"), 1,
         "[OK]5|", 1},
        {"both accounts log in at the first instance", 0, "127.0.0.2", login("lib02", "pw2"), 1,
         "[OK]5|", 1},
        {"unknown codes lock the address", 0, "127.0.0.2", login("nobody", "x"), 4, "[OK]CODE", 0},
        {"guesses from elsewhere lock both accounts", 0, "127.0.0.3", login("lib01", "guess"), 2,
         "[OK]PASS", 2},
        {"guesses from elsewhere lock both accounts", 1, "127.0.0.4", login("lib01", "guess"), 2,
         "[OK]PASS", 2},
        {"guesses from the trusted address lock lib02's pair", 0, "127.0.0.2",
         login("lib02", "guess"), 2, "[OK]PASS", 2},
        {"guesses from elsewhere lock both accounts", 1, "127.0.0.5", login("lib02", "guess"), 2,
         "[OK]PASS", 2},
        {"an untrusted address with the right password is refused unhashed", 1, "127.0.0.6",
         login("lib01", "pw1"), 1, "[OK]PASS", 0},
        {"the trusted pair is served at the other instance for one hash", 1, "127.0.0.2",
         isbn("lib01", "pw1"), 3, "[OK]00", 1},
        {"but not the locked pair", 1, "127.0.0.2", isbn("lib02", "pw2"), 1, "[OK]ZERO", 0},
        {"which the instance that knows the password still serves", 0, "127.0.0.2",
         isbn("lib02", "pw2"), 1, "[OK]00", 0},
    };
    for (const Step& s : steps) {
        RunningService& instance = *m_instances[s.instance];
        // The counter runs for the life of the instance, so each step compares it with its value
        // just before.
        const std::int64_t before = instance.PasswordHashes();
        for (int i = 0; i < s.times; ++i) {
            // Only the start is compared, since a record or the account's details may follow it.
            EXPECT_EQ(RawGet(instance.Port(), s.target, s.from).body.substr(0, s.answer.size()),
                      s.answer)
                << s.name;
        }
        // Three requests for one hash means that the first was checked and the other two were
        // answered from what the instance had learned.
        EXPECT_EQ(instance.PasswordHashes() - before, s.hashes) << s.name;
    }
}

// Each test runs once per kind of store, with the kind as the suffix of its name.
INSTANTIATE_TEST_SUITE_P(Stores, SharedStoreTest,
                         ::testing::Values(StoreKind::Sqlite, StoreKind::Postgres),
                         [](const auto& info) { return test::StoreKindName(info.param); });

}  // namespace
}  // namespace verode::service
