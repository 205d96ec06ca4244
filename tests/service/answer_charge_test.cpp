// The last step of an answer: the unit is spent and the answer's transaction
// committed together, on PostgreSQL in one round trip. What it spent must be
// seen by every other connection once it returns, and a spend the server
// refuses must leave the connection fit for the next answer.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>
#include <utility>
#include <vector>

#include "service_fixture.h"
#include "store/pg_connection.h"

namespace verode::service {
namespace {

using test::StoreKind;

constexpr std::string_view kToday = "2027-06-15";
constexpr std::string_view kAddress = "192.0.2.7";

class AnswerChargeTest : public test::EveryStoreTest {
protected:
    void SetUp() override {
        EveryStoreTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        m_db.AddAccount("one", "pw", "", "2027-12-31", 1);
        m_db.AddAccount("none", "pw", "", "2027-12-31", 0);
        m_db.AddAccount("barred", "pw", "", "2027-12-31", 5, true);
    }
};

TEST_P(AnswerChargeTest, SpendsOnceAndCommitsWhatTheAnswerDid) {
    struct Case {
        const char* name;
        std::string_view code;
        std::int64_t anonymousLimit;
        bool spent;
    };
    const Case cases[] = {
        {"anonymous with room", "", 2, true},    {"anonymous at its limit", "", 1, false},
        {"anonymous not allowed", "", 0, false}, {"account with a unit", "one", 0, true},
        {"account spent", "one", 0, false},      {"account with nothing", "none", 0, false},
        {"barred account", "barred", 0, false},
    };
    auto store = m_db.Open();
    auto other = m_db.Open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::int64_t usedBefore = other->AnonymousUsed(kAddress, kToday);
        const auto allowanceBefore =
            c.code.empty() ? 0 : other->FindAccount(c.code).value().allowance;
        {
            StoreTransaction transaction(*store, Durability::Relaxed);
            // A write earlier in the answer's transaction must be committed
            // with the spend.
            store->CountLoginFailure(LoginSubject::Address, c.name, 100, FailureWindow{600, 1});
            EXPECT_EQ(transaction.ChargeAndCommit(
                          AnswerCharge{c.code, kAddress, kToday, c.anonymousLimit}),
                      c.spent);
        }
        EXPECT_TRUE(other->LoginLocked(LoginSubject::Address, c.name, 100, FailureWindow{600, 1}));
        const int spent = c.spent ? 1 : 0;
        if (c.code.empty()) {
            EXPECT_EQ(other->AnonymousUsed(kAddress, kToday), usedBefore + spent);
        } else {
            EXPECT_EQ(other->FindAccount(c.code).value().allowance, allowanceBefore - spent);
        }
    }
}

// The two spends are told apart by what they are called for, not by whether
// a code is empty: an empty code is no account, and taking its "allowance"
// must not count an anonymous answer of nobody's address instead.
TEST_P(AnswerChargeTest, AnEmptyCodeHasNoAllowanceToSpend) {
    auto store = m_db.Open();
    EXPECT_EQ(store->ConsumeAllowance("", kToday), std::nullopt);
    EXPECT_EQ(store->AnonymousUsed("", kToday), 0);
}

// The spend itself refuses an account past its last day, however the date
// came to be: given when the account was made, changed later, or stored by
// an earlier version as bytes.
TEST_P(AnswerChargeTest, AnAccountPastItsLastDayHasNoAllowanceToSpend) {
    m_db.AddAccount("ended", "pw", "", "2027-01-31", 5);
    m_db.AddAccount("shortened", "pw", "", "2099-12-31", 5);
    m_db.AddAccount("extended", "pw", "", "2027-01-31", 5);
    auto store = m_db.Open();
    AccountChange shorter;
    shorter.validUntil = "2027-01-31";
    ASSERT_EQ(store->UpdateAccount("shortened", shorter), AccountUpdate::Updated);
    AccountChange longer;
    longer.validUntil = "2027-12-31";
    ASSERT_EQ(store->UpdateAccount("extended", longer), AccountUpdate::Updated);
    std::vector<std::pair<std::string, bool>> cases = {
        {"ended", false}, {"shortened", false}, {"extended", true}};
    if (GetParam() == StoreKind::Sqlite) {
        m_db.AddAccount("stored as bytes", "pw", "", "2099-12-31", 5);
        sqlite3* raw = nullptr;
        ASSERT_EQ(sqlite3_open(m_db.Path().c_str(), &raw), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(raw,
                               "UPDATE accounts SET valid_until = CAST('2027-01-31' AS BLOB) "
                               "WHERE code = CAST('stored as bytes' AS BLOB)",
                               nullptr, nullptr, nullptr),
                  SQLITE_OK);
        EXPECT_EQ(sqlite3_changes(raw), 1);
        sqlite3_close(raw);
        cases.emplace_back("stored as bytes", false);
    }
    for (const auto& [code, spends] : cases) {
        EXPECT_EQ(store->ConsumeAllowance(code, kToday).has_value(), spends) << code;
        EXPECT_EQ(store->FindAccount(code).value().allowance, spends ? 4 : 5) << code;
    }
}

// Only a database server refuses a statement on its own.
class ServerAnswerChargeTest : public AnswerChargeTest {};

TEST_P(ServerAnswerChargeTest, ASpendTheServerRefusesSpendsNothingAndTheConnectionServesOn) {
    // What a server may answer to any statement (a deadlock, a cancel), made
    // certain by a trigger.
    {
        PgConnection admin(m_db.Path());
        admin.Execute(
            "CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS "
            "$$ BEGIN RAISE EXCEPTION 'refused'; END $$;"
            "CREATE TRIGGER refuse BEFORE UPDATE ON accounts FOR EACH ROW "
            "WHEN (OLD.code = '\\x6f6e65'::bytea) EXECUTE FUNCTION refuse()");
    }
    auto store = m_db.Open();
    {
        StoreTransaction transaction(*store, Durability::Relaxed);
        store->CountLoginFailure(LoginSubject::Address, "x", 100, FailureWindow{600, 1});
        EXPECT_THROW(transaction.ChargeAndCommit(AnswerCharge{"one", kAddress, kToday, 0}),
                     StoreError);
    }
    EXPECT_EQ(store->FindAccount("one").value().allowance, 1);
    EXPECT_FALSE(store->LoginLocked(LoginSubject::Address, "x", 100, FailureWindow{600, 1}));
    StoreTransaction transaction(*store, Durability::Relaxed);
    EXPECT_TRUE(transaction.ChargeAndCommit(AnswerCharge{"", kAddress, kToday, 5}));
    EXPECT_EQ(m_db.Open()->AnonymousUsed(kAddress, kToday), 1);
}

INSTANTIATE_TEST_SUITE_P(Stores, AnswerChargeTest,
                         ::testing::Values(StoreKind::Sqlite, StoreKind::Postgres),
                         [](const auto& info) { return test::StoreKindName(info.param); });
INSTANTIATE_TEST_SUITE_P(Stores, ServerAnswerChargeTest, ::testing::Values(StoreKind::Postgres),
                         [](const auto& info) { return test::StoreKindName(info.param); });

}  // namespace
}  // namespace verode::service
