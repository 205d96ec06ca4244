// Guessing passwords must cost the service a bounded number of slow hashes,
// and must never stop a library whose clients have the right password.
//
// First what the store's counts say about a login from one address for one
// account: the address, the account and the pair are each judged by their
// own failures in their own window, and a right password trusts the pair
// until it is old or the password changes. Then the service under a flood
// of guesses while a library works.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "batch/batch_run.h"
#include "net/service_protocol.h"
#include "service_fixture.h"
#include "store/password_hash.h"

namespace verode::service {
namespace {

using test::StoreKind;

constexpr std::int64_t kNow = 10000;
// Deliberately unlike each other, so that windows or limits mixed up show.
constexpr LoginLimits kLimits{{600, 3}, {300, 5}, {450, 2}, 1000};

enum class Event {
    AddressFailure,     // an unknown code from the address
    AccountFailure,     // a wrong password for the account from elsewhere
    WrongPassword,      // from the pair
    RightPassword,      // from the pair
    RightElsewhere,     // from another address
    RightBeforeChange,  // checked against the hash a new password has replaced
    PasswordChanged,
    AccountRecreated,  // deleted and added again with the same password
    Unlocked,          // what `account unlock` does
};

struct Happening {
    Event event;
    int times;
    std::int64_t ago;  // seconds before kNow
};

class LoginStandingTest : public test::EveryStoreTest {
protected:
    // Names of their own per case, in one store.
    void NewCase() {
        const std::string tag = "." + std::to_string(++m_round);
        m_code = "CODE" + tag;
        m_address = "ADDR" + tag;
        m_db.AddAccount(m_code, "pw", "", "2099-12-31", 5);
    }

    void Apply(CatalogueStore& store, const Happening& h) {
        const std::int64_t at = kNow - h.ago;
        const LoginPair pair{m_code, m_address};
        for (int i = 0; i < h.times; ++i) {
            const std::string hash = store.FindAccount(m_code).value().passwordHash;
            switch (h.event) {
                case Event::AddressFailure:
                    store.CountLoginFailure(LoginSubject::Address, m_address, at, kLimits.address);
                    break;
                case Event::AccountFailure:
                    store.CountWrongPassword(LoginPair{m_code, "ELSEWHERE"}, at, kLimits);
                    break;
                case Event::WrongPassword:
                    store.CountWrongPassword(pair, at, kLimits);
                    break;
                case Event::RightPassword:
                    store.NoteRightPassword(pair, at, hash);
                    break;
                case Event::RightElsewhere:
                    store.NoteRightPassword(LoginPair{m_code, "ELSEWHERE"}, at, hash);
                    break;
                case Event::RightBeforeChange:
                    ChangePassword(store);
                    store.NoteRightPassword(pair, at, hash);
                    break;
                case Event::PasswordChanged:
                    ChangePassword(store);
                    break;
                case Event::AccountRecreated: {
                    Account account = store.FindAccount(m_code).value();
                    ASSERT_TRUE(store.DeleteAccount(m_code));
                    ASSERT_TRUE(store.AddAccount(account));
                    break;
                }
                case Event::Unlocked:
                    store.ForgetLoginFailures(LoginSubject::Account, m_code);
                    break;
            }
        }
    }

    void ChangePassword(CatalogueStore& store) {
        AccountChange change;
        change.passwordHash = HashPassword("new", test::kTestHashCost).value();
        ASSERT_EQ(store.UpdateAccount(m_code, change), AccountUpdate::Updated);
    }

    int m_round = 0;
    std::string m_code;
    std::string m_address;
};

TEST_P(LoginStandingTest, EachCountIsJudgedByItsOwnLimitAndARightPasswordTrustsThePair) {
    struct Expected {
        bool address;
        bool account;
        bool pair;
        bool trusted;
        bool mayCheck;
    };
    struct Case {
        const char* name;
        std::vector<Happening> happenings;
        Expected expected;
    };
    using enum Event;
    const Case cases[] = {
        {"nothing yet", {}, {false, false, false, false, true}},
        {"the address at its limit", {{AddressFailure, 3, 10}}, {true, false, false, false, false}},
        {"the address below its limit",
         {{AddressFailure, 2, 10}},
         {false, false, false, false, true}},
        {"the address's window has passed",
         {{AddressFailure, 3, 700}},
         {false, false, false, false, true}},
        {"the account below its limit",
         {{AccountFailure, 4, 10}},
         {false, false, false, false, true}},
        {"the account at its limit", {{AccountFailure, 5, 10}}, {false, true, false, false, false}},
        {"the account's window has passed",
         {{AccountFailure, 5, 400}},
         {false, false, false, false, true}},
        {"wrong passwords from the pair lock it first",
         {{WrongPassword, 2, 10}},
         {false, false, true, false, false}},
        {"and count against the address",
         {{WrongPassword, 3, 10}},
         {true, false, true, false, false}},
        {"and the account",
         {{WrongPassword, 2, 10}, {AccountFailure, 3, 10}},
         {false, true, true, false, false}},
        {"the pair's window has passed",
         {{WrongPassword, 2, 500}},
         {false, false, false, false, true}},
        {"within the address's window, past the pair's",
         {{WrongPassword, 3, 500}},
         {true, false, false, false, false}},
        {"a right password trusts the pair",
         {{RightPassword, 1, 10}},
         {false, false, false, true, true}},
        {"trusted past a flooded address and account",
         {{RightPassword, 1, 20}, {AddressFailure, 3, 10}, {AccountFailure, 5, 10}},
         {true, true, false, true, true}},
        {"a trusted pair is still locked by its own failures",
         {{RightPassword, 1, 20}, {WrongPassword, 2, 10}},
         {false, false, true, true, false}},
        {"a right password ends the pair's failures, not the address's",
         {{WrongPassword, 3, 20}, {RightPassword, 1, 10}},
         {true, false, false, true, true}},
        {"the trust has run out", {{RightPassword, 1, 1000}}, {false, false, false, false, true}},
        {"a later right password renews it",
         {{RightPassword, 1, 1500}, {RightPassword, 1, 900}},
         {false, false, false, true, true}},
        {"a right password elsewhere trusts only that address",
         {{RightElsewhere, 1, 10}},
         {false, false, false, false, true}},
        {"a password checked against a replaced hash trusts nothing",
         {{RightBeforeChange, 1, 10}},
         {false, false, false, false, true}},
        {"a new password ends the trust",
         {{RightPassword, 1, 20}, {PasswordChanged, 1, 0}},
         {false, false, false, false, true}},
        {"and the pair's failures",
         {{WrongPassword, 2, 20}, {PasswordChanged, 1, 0}},
         {false, false, false, false, true}},
        {"the new password trusts the pair again",
         {{RightPassword, 1, 20}, {PasswordChanged, 1, 0}, {RightPassword, 1, 0}},
         {false, false, false, true, true}},
        {"so does deleting the account",
         {{RightPassword, 1, 20}, {WrongPassword, 2, 10}, {AccountRecreated, 1, 0}},
         {false, false, false, false, true}},
        {"unlocking the account forgets its pairs' failures, not their trust",
         {{RightPassword, 1, 20},
          {WrongPassword, 2, 10},
          {AccountFailure, 3, 10},
          {Unlocked, 1, 0}},
         {false, false, false, true, true}},
    };
    auto store = m_db.Open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NewCase();
        for (const Happening& h : c.happenings) {
            Apply(*store, h);
        }
        const LoginStanding standing = store->StandingOf({m_code, m_address}, kNow, kLimits);
        EXPECT_EQ(standing.addressLocked, c.expected.address);
        EXPECT_EQ(standing.accountLocked, c.expected.account);
        EXPECT_EQ(standing.pairLocked, c.expected.pair);
        EXPECT_EQ(standing.pairTrusted, c.expected.trusted);
        EXPECT_EQ(standing.MayCheck(), c.expected.mayCheck);
    }
}

// The daily purge: what no window or trust needs any more goes, the rest
// stays.
TEST_P(LoginStandingTest, ForgettingOldLoginsKeepsWhatStillCounts) {
    struct Case {
        const char* name;
        std::vector<Happening> happenings;
        bool addressLocked;
        bool pairLocked;
        bool trusted;
    };
    using enum Event;
    const Case cases[] = {
        {"failures of a window still open",
         {{AddressFailure, 3, 300}, {WrongPassword, 2, 300}},
         true,
         true,
         false},
        {"failures of a window long closed",
         {{AddressFailure, 3, 600}, {WrongPassword, 2, 600}},
         false,
         false,
         false},
        {"a trust still running", {{RightPassword, 1, 100}}, false, false, true},
        {"a trust run out", {{RightPassword, 1, 300}}, false, false, false},
    };
    // Limits that nothing runs out of: only what the purge kept can count.
    constexpr LoginLimits kForever{{1 << 30, 3}, {1 << 30, 5}, {1 << 30, 2}, 1 << 30};
    auto store = m_db.Open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NewCase();
        for (const Happening& h : c.happenings) {
            Apply(*store, h);
        }
        store->ForgetLoginsBefore(kNow - 500, kNow - 200);
        const LoginStanding standing = store->StandingOf({m_code, m_address}, kNow, kForever);
        EXPECT_EQ(standing.addressLocked, c.addressLocked);
        EXPECT_EQ(standing.pairLocked, c.pairLocked);
        EXPECT_EQ(standing.pairTrusted, c.trusted);
    }
}

INSTANTIATE_TEST_SUITE_P(Stores, LoginStandingTest,
                         ::testing::Values(StoreKind::Sqlite, StoreKind::Postgres),
                         [](const auto& info) { return test::StoreKindName(info.param); });

using namespace verode::net;
using test::Fetch;
using test::RawGet;
using test::RunningService;
using test::TestClock;

constexpr int kBooks = 15;
constexpr const char* kLibrary = "127.0.0.1";  // where the tool's own requests come from
constexpr const char* kFlooders[] = {"127.0.0.2", "127.0.0.3", "127.0.0.4", "127.0.0.5",
                                     "127.0.0.6"};

// The n-th of the books the library's run asks for, as an ISBN-13.
std::string BookIsbn(int n) {
    std::string digits =
        "978750" + std::string(6 - std::to_string(n).size(), '0') + std::to_string(n);
    int sum = 0;
    for (size_t i = 0; i < digits.size(); ++i) {
        sum += (digits[i] - '0') * (i % 2 == 0 ? 1 : 3);
    }
    return digits + static_cast<char>('0' + (10 - sum % 10) % 10);
}

// A library's account with a run of books to fetch, and others who know its
// code but not its password.
class GuessingFloodTest : public test::EveryStoreTest {
protected:
    void SetUp() override {
        EveryStoreTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        m_db.AddAccount("lib01", "pw", "", "2027-12-31", 100000);
        for (int n = 0; n < kBooks; ++n) {
            m_db.AddBook(1, BookIsbn(n), "Book");
        }
        Start();
    }

    void Start() {
        m_service.reset();
        m_service = std::make_unique<RunningService>(m_db.Path(), m_clock.AsClock(), m_options);
    }

    // The tool's own requests, from kLibrary.
    LoginOutcome Login(std::string_view password) const {
        return ReadLoginAnswer(
                   Fetch(BuildLoginRequest(m_service->BaseAddress(), "lib01", password)))
            .outcome;
    }
    IsbnOutcome Isbn(int book, std::string_view password = "pw") const {
        return ReadIsbnAnswer(Fetch(BuildIsbnRequest(m_service->BaseAddress(), "lib01", password, 0,
                                                     BookIsbn(book))))
            .outcome;
    }

    // Wrong passwords for the account from `from`, at login and with isbn
    // requests as a client that never logged in would send them; the slow
    // hashes they cost.
    std::int64_t Flood(const char* from, int guesses) const {
        const std::int64_t before = m_service->PasswordHashes();
        for (int i = 0; i < guesses; ++i) {
            const std::string guess = "guess" + std::to_string(i);
            const bool isbn = i % 4 == 3;
            const std::string target =
                isbn ? "/VeRode.asp?fun=isbn&code=lib01&pass=" + guess + "&db=0&isbn=" + BookIsbn(0)
                     : "/VeRode.asp?fun=login&code=lib01&pass=" + guess;
            EXPECT_EQ(RawGet(m_service->Port(), target, from).body, isbn ? "[OK]ZERO" : "[OK]PASS")
                << from;
        }
        return m_service->PasswordHashes() - before;
    }

    TestClock m_clock;  // 2027-06-15 10:30
    HandlerOptions m_options{"1.3", 20};
    std::unique_ptr<RunningService> m_service;
};

TEST_P(GuessingFloodTest, ARunGoesOnWhileOthersFloodItsAccountWithWrongPasswords) {
    ASSERT_EQ(Login("pw"), LoginOutcome::Accepted);
    const HandlerOptions limits;
    int book = 0;
    // Three windows of ten minutes, five addresses flooding in each, the run
    // asking for its next book after each.
    for (int window = 0; window < 3; ++window) {
        SCOPED_TRACE("window " + std::to_string(window));
        std::int64_t windowHashes = 0;
        for (int f = 0; f < 5; ++f) {
            m_clock.SetTime(10, 30 + 10 * window + f, 0);
            const std::int64_t spent = Flood(kFlooders[f], 15);
            EXPECT_LE(spent, limits.addressFailures.allowed) << kFlooders[f];
            windowHashes += spent;
            const std::int64_t before = m_service->PasswordHashes();
            EXPECT_EQ(Isbn(book), IsbnOutcome::Records) << book;
            EXPECT_EQ(m_service->PasswordHashes(), before) << "the password is remembered";
            ++book;
        }
        EXPECT_EQ(windowHashes, limits.accountFailures.allowed);
    }
    EXPECT_EQ(book, kBooks);
    EXPECT_EQ(m_db.Open()->FindAccount("lib01")->allowance, 100000 - kBooks);
}

// verode-batch's own run, its account already flooded when it starts and
// flooded on while it runs.
TEST_P(GuessingFloodTest, ABatchRunFetchesEveryBookWhileItsAccountIsFlooded) {
    ASSERT_EQ(Login("pw"), LoginOutcome::Accepted);
    const std::int64_t before = m_service->PasswordHashes();
    Flood(kFlooders[0], 15);
    Flood(kFlooders[1], 15);
    // Two addresses had their share, which makes the account's: from here on
    // the flood is refused unhashed.

    constexpr int kRounds = 20;
    const std::filesystem::path list = m_db.Folder() / "books.txt";
    {
        std::ofstream out(list, std::ios::binary);
        for (int round = 0; round < kRounds; ++round) {
            for (int n = 0; n < kBooks; ++n) {
                out << BookIsbn(n) << "\r\n";
            }
        }
    }
    std::atomic<bool> done = false;
    std::thread flooder([&] {
        for (int i = 0; !done; ++i) {
            RawGet(m_service->Port(), "/VeRode.asp?fun=login&code=lib01&pass=guess",
                   kFlooders[i % 5]);
        }
    });
    ::setenv("VERODE_PASSWORD", "pw", 1);
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    const int code =
        batch::RunBatch({"--service", m_service->Host(), "--opac", "127.0.0.1:9", "--failure-pause",
                         "0", "--keep-repeats", "--user", "lib01", list.string()},
                        out, err);
    ::unsetenv("VERODE_PASSWORD");
    done = true;
    flooder.join();
    std::fclose(out);
    std::fclose(err);
    ASSERT_EQ(code, batch::kExitCompleted);

    std::ifstream ok(m_db.Folder() / "books_ok.txt", std::ios::binary);
    int records = 0;
    for (std::string line; std::getline(ok, line);) {
        ++records;
    }
    EXPECT_EQ(records, kRounds * kBooks);
    EXPECT_EQ(test::FileBytes(m_db.Folder() / "books_not.txt"), "");
    EXPECT_EQ(m_service->PasswordHashes() - before, HandlerOptions().accountFailures.allowed)
        << "the flood, in one window, gets no more hashes than the account's limit";
}

// A library's addresses are often one shared address: someone behind it
// trying codes must not stop the others.
TEST_P(GuessingFloodTest, UnknownCodesFromASharedAddressStopNoAccountServedFromIt) {
    m_db.AddAccount("lib02", "pw2", "", "2027-12-31", 5);
    ASSERT_EQ(Login("pw"), LoginOutcome::Accepted);
    const std::int64_t allowed = HandlerOptions().addressFailures.allowed;
    for (int i = 0; i < allowed + 5; ++i) {
        EXPECT_EQ(
            RawGet(m_service->Port(), "/VeRode.asp?fun=login&code=nobody&pass=x", kLibrary).body,
            i < allowed ? "[OK]CODE" : "[OK]PASS")
            << i;
    }
    EXPECT_EQ(Isbn(0), IsbnOutcome::Records);
    EXPECT_EQ(Login("pw"), LoginOutcome::Accepted);
    EXPECT_EQ(RawGet(m_service->Port(), "/VeRode.asp?fun=login&code=lib02&pass=pw2", kLibrary).body,
              "[OK]PASS")
        << "an account not yet used from the address waits for its window like a guesser";
    // Another instance, or this one started again, has not seen the
    // password: the store's trust in the pair lets it spend one hash on it.
    Start();
    EXPECT_EQ(Isbn(1), IsbnOutcome::Records);
    EXPECT_EQ(Isbn(2), IsbnOutcome::Records);
    EXPECT_EQ(m_service->PasswordHashes(), 1);
}

// The trust of a run's address lasts as long as the run goes on, though the
// instance serving it takes its password from memory and checks no hash.
TEST_P(GuessingFloodTest, ARunKeepsItsAddressTrustedForAsLongAsItGoesOn) {
    m_options.trustedLoginSeconds = 1200;
    Start();
    ASSERT_EQ(Login("pw"), LoginOutcome::Accepted);
    int book = 0;
    for (int minute = 35; minute < 90; minute += 5, ++book) {
        m_clock.SetTime(10 + minute / 60, minute % 60, 0);
        EXPECT_EQ(Isbn(book), IsbnOutcome::Records) << book;
    }
    Flood(kFlooders[0], 15);
    Flood(kFlooders[1], 15);
    Start();  // an instance that has not seen the password
    EXPECT_EQ(Isbn(book), IsbnOutcome::Records);
    EXPECT_EQ(m_service->PasswordHashes(), 1);
}

TEST_P(GuessingFloodTest, ANewPasswordEndsTheTrustTheOldOneEarned) {
    ASSERT_EQ(Login("pw"), LoginOutcome::Accepted);
    ASSERT_EQ(Isbn(0), IsbnOutcome::Records);
    Flood(kFlooders[0], 15);
    Flood(kFlooders[1], 15);
    AccountChange change;
    change.passwordHash = HashPassword("pw-new", test::kTestHashCost).value();
    ASSERT_EQ(m_db.Open()->UpdateAccount("lib01", change), AccountUpdate::Updated);

    const std::int64_t before = m_service->PasswordHashes();
    EXPECT_EQ(Isbn(1, "pw"), IsbnOutcome::Zero);
    EXPECT_EQ(Login("pw"), LoginOutcome::WrongPassword);
    // Trusted no more, the address waits like any other while the account
    // is flooded, and no hash is spent on it meanwhile.
    EXPECT_EQ(Login("pw-new"), LoginOutcome::WrongPassword);
    EXPECT_EQ(m_service->PasswordHashes(), before);
    m_clock.SetTime(10, 40, 0);
    EXPECT_EQ(Login("pw-new"), LoginOutcome::Accepted);
    EXPECT_EQ(Isbn(1, "pw-new"), IsbnOutcome::Records);
    EXPECT_EQ(Isbn(2, "pw"), IsbnOutcome::Zero);
}

INSTANTIATE_TEST_SUITE_P(Stores, GuessingFloodTest,
                         ::testing::Values(StoreKind::Sqlite, StoreKind::Postgres),
                         [](const auto& info) { return test::StoreKindName(info.param); });

}  // namespace
}  // namespace verode::service
