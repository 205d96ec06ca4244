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

constexpr std::string_view kHeld = "9787536692930";

class SharedStoreTest : public test::EveryStoreTest {
protected:
    void SetUp() override {
        EveryStoreTest::SetUp();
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

    TestClock m_clock;
    std::unique_ptr<RunningService> m_instances[2];
};

TEST_P(SharedStoreTest, TwoInstancesSpendTheLastUnitsExactlyOnce) {
    constexpr int kClientsEach = 8;
    constexpr std::int64_t kLeft = 500;
    m_db.AddAccount("busy", "pw", "", "2027-12-31", kLeft);
    StartTwo();
    std::atomic<int> records = 0;
    std::atomic<int> other = 0;
    std::vector<std::thread> clients;
    for (const auto& instance : m_instances) {
        const std::string url =
            BuildIsbnRequest(instance->BaseAddress(), "busy", "pw", 0, std::string(kHeld));
        for (int c = 0; c < kClientsEach; ++c) {
            clients.emplace_back([&, url] {
                // Each client asks until it meets ZERO: then the account is
                // spent for everyone.
                while (true) {
                    const IsbnOutcome outcome = ReadIsbnAnswer(Fetch(url)).outcome;
                    if (outcome == IsbnOutcome::Zero) {
                        return;
                    }
                    if (outcome == IsbnOutcome::Records) {
                        ++records;
                    } else if (++other > 10) {
                        return;
                    }
                }
            });
        }
    }
    for (std::thread& t : clients) {
        t.join();
    }
    EXPECT_EQ(other, 0);
    EXPECT_EQ(records, kLeft);
    EXPECT_EQ(m_db.Open()->FindAccount("busy").value().allowance, 0);
}

TEST_P(SharedStoreTest, AnonymousAndReportCountsAreSharedByInstances) {
    HandlerOptions options{"1.3", 3};
    options.reportDailyLimit = 2;
    StartTwo(options);
    const std::string held = "/VeRode.asp?fun=isbn&code=&pass=&db=1&isbn=" + std::string(kHeld);
    const std::string finish = "/VeRode.asp?fun=finish&code=x&n1=1&n2=1&n3=1";
    int records = 0;
    for (int i = 0; i < 6; ++i) {
        const auto answer = RawGet(m_instances[i % 2]->Port(), held);
        records += answer.body.compare(0, 6, "[OK]00") == 0 ? 1 : 0;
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
    EXPECT_EQ(RawGet(m_instances[1]->Port(), right, "127.0.0.2").body.substr(0, 5), "[OK]5");
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(RawGet(m_instances[i % 2]->Port(), wrong, "127.0.0.2").body, "[OK]PASS");
    }
    EXPECT_EQ(RawGet(m_instances[1]->Port(), right, "127.0.0.2").body, "[OK]PASS");
    EXPECT_EQ(RawGet(m_instances[0]->Port(), right, "127.0.0.3").body.substr(0, 5), "[OK]5");
}

INSTANTIATE_TEST_SUITE_P(Stores, SharedStoreTest,
                         ::testing::Values(StoreKind::Sqlite, StoreKind::Postgres),
                         [](const auto& info) { return test::StoreKindName(info.param); });

}  // namespace
}  // namespace verode::service
