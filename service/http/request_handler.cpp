#include "http/request_handler.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <functional>
#include <utility>

#include "http/query_string.h"
#include "net/protocol_words.h"
#include "store/timestamp.h"
#include "text/byte_string.h"

namespace verode::service {

namespace {

namespace words = net::words;

// Codes and passwords are at most 16 characters, 32 bytes in GBK; anything
// longer names no account and is not worth a slow hash.
constexpr size_t kMaxCredentialBytes = 64;

ServiceAnswer Ok(std::string_view payload, std::string outcome) {
    return ServiceAnswer{200, std::string(words::kSuccessMarker) + std::string(payload),
                         std::move(outcome)};
}

// Seconds on the handler's clock, for the windows of failed logins: an
// instant, so that instances in other zones, which share the counts, measure
// the same windows, and summer time neither shortens nor lengthens one.
std::int64_t SecondsOf(const marc::LocalDateTime& at) {
    return EpochSecondsOf(at);
}

ServiceAnswer BadRequest(std::string reason) {
    return ServiceAnswer{400, "bad request: " + reason + "\n", "400 " + reason};
}

std::string_view QueryErrorText(QueryError error) {
    switch (error) {
        case QueryError::BadEscape:
            return "malformed percent escape";
        case QueryError::DuplicateKey:
            return "a key given twice";
        case QueryError::TooManyPairs:
            return "too many keys";
        case QueryError::None:
            break;
    }
    return "malformed query";
}

}  // namespace

struct RequestHandler::Query {
    ParsedQuery parsed;
    std::string_view address;
    // The value of each key the request needs; the first missing one names
    // the reason for a 400.
    const std::string* Value(std::string_view key, std::string& missing) const {
        const std::string* value = parsed.Find(key);
        if (value == nullptr && missing.empty()) {
            missing = "missing key " + std::string(key);
        }
        return value;
    }
};

LoginLimits HandlerOptions::Logins() const {
    return LoginLimits{addressFailures, accountFailures, pairFailures, trustedLoginSeconds};
}

RequestHandler::RequestHandler(StorePool& stores, HandlerOptions options, Clock clock)
    : m_stores(stores),
      m_options(std::move(options)),
      m_logins(m_options.Logins()),
      m_clock(std::move(clock)),
      // Often enough that the store never finds a pair in use untrusted,
      // and that the pair's failures are forgotten within their window.
      m_trustNotes(std::max<std::int64_t>(
          1, std::min(m_options.trustedLoginSeconds / 2, m_options.pairFailures.seconds))) {}

ServiceAnswer RequestHandler::Handle(std::string_view target, std::string_view clientAddress) {
    try {
        Query query{ParseQuery(QueryOfTarget(target)), clientAddress};
        if (!query.parsed) {
            return BadRequest(std::string(QueryErrorText(query.parsed.error)));
        }
        return Dispatch(query);
    } catch (const std::exception& e) {
        return ServiceAnswer{500, "service error\n", std::string("500 ") + e.what()};
    }
}

ServiceAnswer RequestHandler::Dispatch(const Query& query) {
    std::string missing;
    const std::string* fun = query.Value(words::kFunKey, missing);
    if (fun == nullptr) {
        return BadRequest(missing);
    }
    if (*fun == words::kLoginFun) {
        return Login(query);
    }
    if (*fun == words::kVerFun) {
        return Ok(m_options.clientVersion, "ver");
    }
    if (*fun == words::kIsbnFun) {
        return Isbn(query);
    }
    if (*fun == words::kFinishFun) {
        return Finish(query);
    }
    return BadRequest("unknown fun");
}

ServiceAnswer RequestHandler::Login(const Query& query) {
    std::string missing;
    const std::string* code = query.Value(words::kCodeKey, missing);
    const std::string* password = query.Value(words::kPasswordKey, missing);
    if (!missing.empty()) {
        return BadRequest(missing);
    }
    auto store = m_stores.Acquire();
    const auto account = code->size() <= kMaxCredentialBytes && !code->empty()
                             ? store->FindAccount(*code)
                             : std::nullopt;
    switch (CheckCredentials(*store, query, *code, *password, account)) {
        case Credentials::Locked:
            // The client knows no answer for "wait": a wrong password is the
            // nearest, and it tells an attacker nothing.
            return Ok(words::kWrongPassword, "login PASS locked");
        case Credentials::NoAccount:
            return Ok(words::kNoSuchCode, "login CODE");
        case Credentials::WrongPassword:
            return Ok(words::kWrongPassword, "login PASS");
        case Credentials::Match:
            break;
    }
    if (account->barred) {
        return Ok(words::kBarred, "login NOT");
    }
    if (account->validUntil < DateText(m_clock())) {
        return Ok(std::string(words::kExpired) + account->validUntil, "login END");
    }
    const std::string separator(words::kFieldSeparator);
    return Ok(std::to_string(account->allowance) + separator + account->name + separator +
                  account->validUntil,
              "login accepted");
}

RequestHandler::Credentials RequestHandler::CheckCredentials(
    CatalogueStore& store, const Query& query, std::string_view code, std::string_view password,
    const std::optional<Account>& account) {
    const std::string address(query.address);
    // A password remembered as right costs no hash, so a flood of guesses at
    // the address or the account is no reason to refuse it: that would let
    // anyone who knows a library's code stop its work.
    if (account && m_passwords.Remembered(code, password, account->passwordHash)) {
        KeepTrusted(store, LoginPair{account->code, address}, account->passwordHash);
        return Credentials::Match;
    }
    const auto stripe = [this](std::string_view who) {
        return std::hash<std::string_view>{}(who) % m_guessLocks.size();
    };
    // Taken in index order, and one lock once, so that no two guesses can
    // wait for each other.
    std::size_t first = stripe(address);
    std::size_t second = account ? stripe(account->code) : first;
    if (second < first) {
        std::swap(first, second);
    }
    const std::unique_lock firstGuess(m_guessLocks[first]);
    std::unique_lock<std::mutex> secondGuess;
    if (second != first) {
        secondGuess = std::unique_lock(m_guessLocks[second]);
    }
    const std::int64_t now = SecondsOf(m_clock());
    if (!account) {
        if (store.LoginLocked(LoginSubject::Address, address, now, m_logins.address)) {
            return Credentials::Locked;
        }
        m_stores.Write(store)->CountLoginFailure(LoginSubject::Address, address, now,
                                                 m_logins.address);
        return Credentials::NoAccount;
    }
    const LoginPair pair{account->code, address};
    if (!store.StandingOf(pair, now, m_logins).MayCheck()) {
        return Credentials::Locked;
    }
    if (password.size() > kMaxCredentialBytes ||
        !m_passwords.Check(code, password, account->passwordHash)) {
        m_stores.Write(store)->CountWrongPassword(pair, now, m_logins);
        return Credentials::WrongPassword;
    }
    // The pair's run of failures ends, and it is trusted from now. The
    // address's and the account's counts stay: one account of its own must
    // not let an address go on guessing at others, nor the library's own
    // logins give a guesser elsewhere new tries.
    m_stores.Write(store)->NoteRightPassword(pair, now, account->passwordHash);
    m_trustNotes.Noted(pair, now);
    return Credentials::Match;
}

void RequestHandler::KeepTrusted(CatalogueStore& store, const LoginPair& pair,
                                 std::string_view passwordHash) {
    const std::int64_t now = SecondsOf(m_clock());
    if (m_trustNotes.Due(pair, now)) {
        m_stores.Write(store)->NoteRightPassword(pair, now, passwordHash);
        m_trustNotes.Noted(pair, now);
    }
}

void RequestHandler::ForgetOldAnonymousUse(CatalogueStore& store, std::string_view today) {
    const std::lock_guard purge(m_purgeMutex);
    if (m_purgedBefore != today) {
        auto writer = m_stores.Write(store);
        const marc::LocalDateTime now = m_clock();
        // A day longer than this instance needs them: another instance on the
        // store, in a zone behind this one, may still be counting that day.
        writer->ForgetAnonymousUseBefore(DateTextOfDayBefore(now));
        const std::int64_t longestWindow =
            std::max({m_logins.address.seconds, m_logins.account.seconds, m_logins.pair.seconds});
        writer->ForgetLoginsBefore(SecondsOf(now) - longestWindow,
                                   SecondsOf(now) - m_logins.trustSeconds);
        m_purgedBefore = today;
    }
}

ServiceAnswer RequestHandler::Isbn(const Query& query) {
    std::string missing;
    const std::string* code = query.Value(words::kCodeKey, missing);
    const std::string* password = query.Value(words::kPasswordKey, missing);
    const std::string* db = query.Value(words::kDatabaseKey, missing);
    const std::string* isbn = query.Value(words::kIsbnKey, missing);
    if (!missing.empty()) {
        return BadRequest(missing);
    }
    const auto database = text::parseInt(*db);
    if (!database || *database < 0 || *database > kDatabaseCount) {
        return BadRequest("db is no database number");
    }
    const auto keys = IsbnKeysOf(*isbn);
    if (!keys) {
        return BadRequest("isbn is no ISBN");
    }
    const IsbnRequest request{query, *code, *password, *database, *keys, DateText(m_clock())};
    auto store = m_stores.Acquire();
    if (request.code.empty()) {
        ForgetOldAnonymousUse(*store, request.today);
    } else if (request.code.size() > kMaxCredentialBytes) {
        return Ok(words::kAllowanceSpent, "isbn ZERO");
    }
    // A password the server has not verified yet needs the slow hash, which
    // runs outside the answer's transaction so that no other answer waits for
    // it; a changed password in between sends it round once more.
    std::string verifiedHash;
    for (int round = 0; round < 3; ++round) {
        std::string rememberedHash;
        if (auto answer = AnswerIsbn(*store, request, verifiedHash, rememberedHash)) {
            if (!rememberedHash.empty()) {
                KeepTrusted(*store, LoginPair{request.code, query.address}, rememberedHash);
            }
            return std::move(*answer);
        }
        const auto account = store->FindAccount(request.code);
        switch (CheckCredentials(*store, query, request.code, request.password, account)) {
            case Credentials::Locked:
                return Ok(words::kAllowanceSpent, "isbn ZERO locked");
            case Credentials::NoAccount:
            case Credentials::WrongPassword:
                return Ok(words::kAllowanceSpent, "isbn ZERO");
            case Credentials::Match:
                break;
        }
        verifiedHash = account->passwordHash;
    }
    return Ok(words::kAllowanceSpent, "isbn ZERO password changing");
}

std::optional<ServiceAnswer> RequestHandler::AnswerIsbn(CatalogueStore& borrowed,
                                                        const IsbnRequest& request,
                                                        std::string_view verifiedHash,
                                                        std::string& rememberedHash) {
    // One transaction from the account to the spent unit: the checks, the
    // lookup and the spend see one state of the store, and the unit is taken
    // last, by one conditional statement, so that of two requests racing for
    // the last unit exactly one gets the records. On SQLite the transaction
    // holds the file's write lock from its start, as it may end in a write.
    std::optional<ServiceAnswer> answer;
    m_stores.Transact(
        borrowed, Durability::Relaxed, [&](CatalogueStore& store, StoreTransaction& transaction) {
            answer = AnswerInTransaction(store, transaction, request, verifiedHash, rememberedHash);
        });
    return answer;
}

std::optional<ServiceAnswer> RequestHandler::AnswerInTransaction(CatalogueStore& store,
                                                                 StoreTransaction& transaction,
                                                                 const IsbnRequest& request,
                                                                 std::string_view verifiedHash,
                                                                 std::string& rememberedHash) {
    const bool anonymous = request.code.empty();
    constexpr std::string_view kAnonymousSpent = "isbn ZERO anonymous";
    if (anonymous) {
        // Whether the day's answers are used up is asked only when no record
        // answers the ISBN: with records, the conditional spend says so
        // itself, and a database server is spared a round trip per answer.
        if (m_options.anonymousDailyLimit <= 0) {
            return Ok(words::kAllowanceSpent, std::string(kAnonymousSpent));
        }
    } else {
        const auto account = store.FindAccount(request.code);
        if (!account) {
            return std::nullopt;
        }
        // The password was checked against this hash just before, or earlier
        // and remembered. Either way it is right, and guesses by others at
        // the address or the account do not concern it.
        if (verifiedHash.empty() || account->passwordHash != verifiedHash) {
            if (!m_passwords.Remembered(request.code, request.password, account->passwordHash)) {
                return std::nullopt;
            }
            rememberedHash = account->passwordHash;
        }
        if (account->barred || account->validUntil < request.today || account->allowance <= 0) {
            return Ok(words::kAllowanceSpent, "isbn ZERO");
        }
    }

    const RecordLookup lookup = store.FindRecords(request.database, request.keys);
    if (lookup.records.empty()) {
        if (anonymous && store.AnonymousUsed(request.query.address, request.today) >=
                             m_options.anonymousDailyLimit) {
            return Ok(words::kAllowanceSpent, std::string(kAnonymousSpent));
        }
        return lookup.opacFallback ? Ok("", "isbn none") : Ok(words::kNoOpacSearch, "isbn NoNLC");
    }
    if (!transaction.ChargeAndCommit(AnswerCharge{request.code, request.query.address,
                                                  request.today, m_options.anonymousDailyLimit})) {
        return Ok(words::kAllowanceSpent, anonymous ? std::string(kAnonymousSpent) : "isbn ZERO");
    }
    std::string payload;
    for (const std::string& record : lookup.records) {
        payload += record;
        payload += words::kRecordEnd;
    }
    return Ok(payload, "isbn " + std::to_string(lookup.records.size()) + " records from db " +
                           std::to_string(lookup.database));
}

ServiceAnswer RequestHandler::Finish(const Query& query) {
    std::string missing;
    const std::string* code = query.Value(words::kCodeKey, missing);
    const std::string* n1 = query.Value(words::kTotalCountKey, missing);
    const std::string* n2 = query.Value(words::kFoundCountKey, missing);
    const std::string* n3 = query.Value(words::kRecordCountKey, missing);
    if (!missing.empty()) {
        return BadRequest(missing);
    }
    if (code->size() > kMaxCredentialBytes) {
        return BadRequest("code too long");
    }
    const auto total = text::parseInt(*n1);
    const auto found = text::parseInt(*n2);
    const auto records = text::parseInt(*n3);
    if (!total || !found || !records) {
        return BadRequest("counts are no integers");
    }
    // Anyone may report, logged in or not: the reports an address, and all
    // of them together, may leave per day are bounded, and the answer is the
    // same either way, as the client ignores it.
    const marc::LocalDateTime now = m_clock();
    auto store = m_stores.Acquire();
    ForgetOldAnonymousUse(*store, DateText(now));
    auto writer = m_stores.Write(*store);
    switch (writer->AddReport(
        UsageReport{0, *code, *total, *found, *records, TimestampText(now),
                    std::string(query.address)},
        DateText(now), ReportLimits{m_options.reportDailyLimit, m_options.reportDailyTotal})) {
        case ReportKept::Kept:
            break;
        case ReportKept::AddressDayFull:
            return Ok("", "finish not kept: daily reports of the address used");
        case ReportKept::DayFull:
            return Ok("", "finish not kept: daily reports of all addresses used");
    }
    return Ok("", "finish");
}

}  // namespace verode::service
