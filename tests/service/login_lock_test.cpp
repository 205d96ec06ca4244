// Whether an address or an account is locked after failed logins, asked of
// the store for both at once: each must be judged by its own kind, its own
// name and its own window.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service_fixture.h"

namespace verode::service {
namespace {

using test::StoreKind;

constexpr std::int64_t kNow = 10000;
// Deliberately unlike each other, so that windows mixed up show.
constexpr FailureWindow kAddressWindow{600, 2};
constexpr FailureWindow kAccountWindow{300, 3};

using LoginLockTest = test::EveryStoreTest;

TEST_P(LoginLockTest, AddressOrAccountIsLockedOnlyByItsOwnFailures) {
    struct Failures {
        LoginSubject subject;
        const char* who;
        int count;
        std::int64_t ago;  // seconds before kNow
    };
    struct Case {
        const char* name;
        std::vector<Failures> failures;
        bool locked;
    };
    const Case cases[] = {
        {"no failures", {}, false},
        {"the address at its limit", {{LoginSubject::Address, "ADDR", 2, 10}}, true},
        {"the address below its limit", {{LoginSubject::Address, "ADDR", 1, 10}}, false},
        // At the address's limit but below the account's: only its own
        // window may count.
        {"the account below its limit", {{LoginSubject::Account, "CODE", 2, 10}}, false},
        {"the account at its limit", {{LoginSubject::Account, "CODE", 3, 10}}, true},
        {"the address's window has passed", {{LoginSubject::Address, "ADDR", 2, 700}}, false},
        {"the account's window has passed", {{LoginSubject::Account, "CODE", 3, 400}}, false},
        {"within the address's window, past the account's",
         {{LoginSubject::Address, "ADDR", 2, 400}},
         true},
        {"another address", {{LoginSubject::Address, "OTHER", 2, 10}}, false},
        {"another account", {{LoginSubject::Account, "OTHER", 3, 10}}, false},
        {"the address's name as an account", {{LoginSubject::Account, "ADDR", 3, 10}}, false},
        {"the account's name as an address", {{LoginSubject::Address, "CODE", 2, 10}}, false},
        {"both below their limits",
         {{LoginSubject::Address, "ADDR", 1, 10}, {LoginSubject::Account, "CODE", 2, 10}},
         false},
    };
    auto store = m_db.Open();
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Names of their own per case, in one store.
        const std::string tag = "." + std::to_string(++round);
        for (const Failures& f : c.failures) {
            const FailureWindow& window =
                f.subject == LoginSubject::Address ? kAddressWindow : kAccountWindow;
            for (int i = 0; i < f.count; ++i) {
                store->CountLoginFailure(f.subject, f.who + tag, kNow - f.ago, window);
            }
        }
        EXPECT_EQ(store->AddressOrAccountLocked("ADDR" + tag, "CODE" + tag, kNow, kAddressWindow,
                                                kAccountWindow),
                  c.locked);
    }
}

INSTANTIATE_TEST_SUITE_P(Stores, LoginLockTest,
                         ::testing::Values(StoreKind::Sqlite, StoreKind::Postgres),
                         [](const auto& info) { return test::StoreKindName(info.param); });

}  // namespace
}  // namespace verode::service
