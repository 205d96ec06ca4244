#pragma once

// The four requests of the catalogue service and their answers, apart from
// HTTP: the server hands over the request target and the client's address
// and sends back what comes out. Every answer the client is meant to read is
// "[OK]" and a payload; a request that no client of ours would send (a
// malformed escape, a missing key, an unknown fun) gets status 400 and a short
// plain reason, which the client counts as a failed request.

#include <array>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "http/trust_notes.h"
#include "store/calendar_date.h"
#include "store/catalogue_store.h"
#include "store/password_hash.h"
#include "store/store_pool.h"

namespace verode::service {

struct HandlerOptions {
    std::string clientVersion;              // the ver answer: the newest release of the tool
    std::int64_t anonymousDailyLimit = 20;  // answers with data per client address and day
    std::int64_t reportDailyLimit = 50;     // usage reports kept per client address and day
    std::int64_t reportDailyTotal = 1000;   // usage reports kept per day from all addresses
    // Wrong codes and passwords before a password from the client address,
    // for the account, or for the account from that address, is refused
    // without a check for the rest of the window; see LoginLimits.
    FailureWindow addressFailures{600, 10};
    FailureWindow accountFailures{600, 20};
    FailureWindow pairFailures{600, 10};
    // How long a right password lets its account's clients at that address
    // past the address's and the account's limits, renewed while they use it.
    std::int64_t trustedLoginSeconds = 86400;

    LoginLimits Logins() const;
};

struct ServiceAnswer {
    int status = 200;
    std::string body;     // GBK
    std::string outcome;  // one line for the service log; never a password or a record
};

class RequestHandler {
public:
    RequestHandler(StorePool& stores, HandlerOptions options, Clock clock);

    // `target` is the request's path and query exactly as sent. Never throws.
    ServiceAnswer Handle(std::string_view target, std::string_view clientAddress);

    // How many slow password hashes the answers have cost.
    std::int64_t PasswordHashes() const { return m_passwords.SlowHashes(); }

private:
    struct Query;
    ServiceAnswer Dispatch(const Query& query);
    ServiceAnswer Login(const Query& query);
    ServiceAnswer Isbn(const Query& query);
    ServiceAnswer Finish(const Query& query);
    struct IsbnRequest {
        const Query& query;
        std::string_view code;
        std::string_view password;
        int database;
        IsbnKeys keys;
        std::string today;
    };
    // The answer in one transaction, or nothing when the password has to be
    // verified the slow way first. `verifiedHash`: the stored hash the
    // password was just verified against, if it was.
    // `rememberedHash`: set to the stored hash when the password was taken
    // from memory.
    std::optional<ServiceAnswer> AnswerIsbn(CatalogueStore& borrowed, const IsbnRequest& request,
                                            std::string_view verifiedHash,
                                            std::string& rememberedHash);
    std::optional<ServiceAnswer> AnswerInTransaction(CatalogueStore& store,
                                                     StoreTransaction& transaction,
                                                     const IsbnRequest& request,
                                                     std::string_view verifiedHash,
                                                     std::string& rememberedHash);
    enum class Credentials { Locked, NoAccount, WrongPassword, Match };
    // A remembered right password is taken at once; any other is checked
    // only as far as the limits on guessing allow, and a failure counted.
    Credentials CheckCredentials(CatalogueStore& store, const Query& query, std::string_view code,
                                 std::string_view password, const std::optional<Account>& account);
    // Tells the store that the pair gave the right password, unless this
    // process did so lately.
    void KeepTrusted(CatalogueStore& store, const LoginPair& pair, std::string_view passwordHash);
    void ForgetOldAnonymousUse(CatalogueStore& store, std::string_view today);

    StorePool& m_stores;
    HandlerOptions m_options;
    LoginLimits m_logins;
    Clock m_clock;
    PasswordChecker m_passwords;
    TrustNotes m_trustNotes;
    // Guesses at one address or account are checked one after another in
    // this process: the look at the limit, the slow hash and the count of a
    // failure would otherwise let a burst of parallel guesses all pass the
    // look and all be hashed.
    std::array<std::mutex, 64> m_guessLocks;
    // Forgetting yesterday's counts once a day is enough; another instance
    // doing it too does no harm.
    std::mutex m_purgeMutex;
    std::string m_purgedBefore;  // under m_purgeMutex
};

}  // namespace verode::service
