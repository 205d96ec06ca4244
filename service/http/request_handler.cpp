#include "http/request_handler.h"

#include <chrono>
#include <exception>
#include <functional>
#include <utility>

#include "http/query_string.h"
#include "store/timestamp.h"
#include "text/byte_string.h"

namespace verode::service {

namespace {

constexpr std::string_view kOk = "[OK]";
constexpr char kRecordEnd = '\r';

// Codes and passwords are at most 16 characters, 32 bytes in GBK; anything
// longer names no account and is not worth a slow hash.
constexpr size_t kMaxCredentialBytes = 64;

ServiceAnswer Ok(std::string_view payload, std::string outcome) {
    return ServiceAnswer{200, std::string(kOk) + std::string(payload), std::move(outcome)};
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

RequestHandler::RequestHandler(StorePool& stores, HandlerOptions options, Clock clock)
    : m_stores(stores), m_options(std::move(options)), m_clock(std::move(clock)) {}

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
    const std::string* fun = query.Value("fun", missing);
    if (fun == nullptr) {
        return BadRequest(missing);
    }
    if (*fun == "login") {
        return Login(query);
    }
    if (*fun == "ver") {
        return Ok(m_options.clientVersion, "ver");
    }
    if (*fun == "isbn") {
        return Isbn(query);
    }
    if (*fun == "finish") {
        return Finish(query);
    }
    return BadRequest("unknown fun");
}

ServiceAnswer RequestHandler::Login(const Query& query) {
    std::string missing;
    const std::string* code = query.Value("code", missing);
    const std::string* password = query.Value("pass", missing);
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
            return Ok("PASS", "login PASS locked");
        case Credentials::NoAccount:
            return Ok("CODE", "login CODE");
        case Credentials::WrongPassword:
            return Ok("PASS", "login PASS");
        case Credentials::Match:
            break;
    }
    if (account->barred) {
        return Ok("NOT", "login NOT");
    }
    if (account->validUntil < DateText(m_clock())) {
        return Ok("END|" + account->validUntil, "login END");
    }
    return Ok(std::to_string(account->allowance) + "|" + account->name + "|" + account->validUntil,
              "login accepted");
}

RequestHandler::Credentials RequestHandler::CheckCredentials(
    CatalogueStore& store, const Query& query, std::string_view code, std::string_view password,
    const std::optional<Account>& account) {
    const std::string address(query.address);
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
    const bool locked =
        account ? store.AddressOrAccountLocked(address, account->code, now,
                                               m_options.addressFailures, m_options.accountFailures)
                : store.LoginLocked(LoginSubject::Address, address, now, m_options.addressFailures);
    if (locked) {
        return Credentials::Locked;
    }
    if (!account) {
        auto writer = m_stores.Write(store);
        writer->CountLoginFailure(LoginSubject::Address, address, now, m_options.addressFailures);
        return Credentials::NoAccount;
    }
    if (password.size() > kMaxCredentialBytes ||
        !m_passwords.Check(code, password, account->passwordHash)) {
        auto writer = m_stores.Write(store);
        writer->CountLoginFailure(LoginSubject::Address, address, now, m_options.addressFailures);
        writer->CountLoginFailure(LoginSubject::Account, account->code, now,
                                  m_options.accountFailures);
        return Credentials::WrongPassword;
    }
    // A right password ends the account's run of failures. Its address's
    // count stays: one account of its own must not let an address go on
    // guessing at others.
    m_stores.Write(store)->ForgetLoginFailures(LoginSubject::Account, account->code);
    return Credentials::Match;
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
            std::max(m_options.addressFailures.seconds, m_options.accountFailures.seconds);
        writer->ForgetLoginFailuresBefore(SecondsOf(now) - longestWindow);
        m_purgedBefore = today;
    }
}

ServiceAnswer RequestHandler::Isbn(const Query& query) {
    std::string missing;
    const std::string* code = query.Value("code", missing);
    const std::string* password = query.Value("pass", missing);
    const std::string* db = query.Value("db", missing);
    const std::string* isbn = query.Value("isbn", missing);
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
        return Ok("ZERO", "isbn ZERO");
    }
    // A password the server has not verified yet needs the slow hash, which
    // runs outside the answer's transaction so that no other answer waits for
    // it; a changed password in between sends it round once more.
    std::string verifiedHash;
    for (int round = 0; round < 3; ++round) {
        if (auto answer = AnswerIsbn(*store, request, verifiedHash)) {
            return std::move(*answer);
        }
        const auto account = store->FindAccount(request.code);
        if (CheckCredentials(*store, query, request.code, request.password, account) !=
            Credentials::Match) {
            return Ok("ZERO", "isbn ZERO");
        }
        verifiedHash = account->passwordHash;
    }
    return Ok("ZERO", "isbn ZERO password changing");
}

std::optional<ServiceAnswer> RequestHandler::AnswerIsbn(CatalogueStore& borrowed,
                                                        const IsbnRequest& request,
                                                        std::string_view verifiedHash) {
    // One transaction from the account to the spent unit: the checks, the
    // lookup and the spend see one state of the store, and the unit is taken
    // last, by one conditional statement, so that of two requests racing for
    // the last unit exactly one gets the records. On SQLite the transaction
    // holds the file's write lock from its start, as it may end in a write.
    std::optional<ServiceAnswer> answer;
    m_stores.Transact(borrowed, Durability::Relaxed,
                      [&](CatalogueStore& store, StoreTransaction& transaction) {
                          answer = AnswerInTransaction(store, transaction, request, verifiedHash);
                      });
    return answer;
}

std::optional<ServiceAnswer> RequestHandler::AnswerInTransaction(CatalogueStore& store,
                                                                 StoreTransaction& transaction,
                                                                 const IsbnRequest& request,
                                                                 std::string_view verifiedHash) {
    const bool anonymous = request.code.empty();
    constexpr std::string_view kAnonymousSpent = "isbn ZERO anonymous";
    if (anonymous) {
        // Whether the day's answers are used up is asked only when no record
        // answers the ISBN: with records, the conditional spend says so
        // itself, and a database server is spared a round trip per answer.
        if (m_options.anonymousDailyLimit <= 0) {
            return Ok("ZERO", std::string(kAnonymousSpent));
        }
    } else {
        const auto account = store.FindAccount(request.code);
        // The password was checked against this hash just before, or earlier
        // and remembered.
        const bool checked =
            account &&
            ((!verifiedHash.empty() && account->passwordHash == verifiedHash) ||
             m_passwords.Remembered(request.code, request.password, account->passwordHash));
        if (!checked) {
            return std::nullopt;
        }
        const std::int64_t now = SecondsOf(m_clock());
        if (account->barred || account->validUntil < request.today || account->allowance <= 0 ||
            store.AddressOrAccountLocked(request.query.address, account->code, now,
                                         m_options.addressFailures, m_options.accountFailures)) {
            return Ok("ZERO", "isbn ZERO");
        }
    }

    const RecordLookup lookup = store.FindRecords(request.database, request.keys);
    if (lookup.records.empty()) {
        if (anonymous && store.AnonymousUsed(request.query.address, request.today) >=
                             m_options.anonymousDailyLimit) {
            return Ok("ZERO", std::string(kAnonymousSpent));
        }
        return lookup.opacFallback ? Ok("", "isbn none") : Ok("NoNLC", "isbn NoNLC");
    }
    if (!transaction.ChargeAndCommit(AnswerCharge{request.code, request.query.address,
                                                  request.today, m_options.anonymousDailyLimit})) {
        return Ok("ZERO", anonymous ? std::string(kAnonymousSpent) : "isbn ZERO");
    }
    std::string payload;
    for (const std::string& record : lookup.records) {
        payload += record;
        payload += kRecordEnd;
    }
    return Ok(payload, "isbn " + std::to_string(lookup.records.size()) + " records from db " +
                           std::to_string(lookup.database));
}

ServiceAnswer RequestHandler::Finish(const Query& query) {
    std::string missing;
    const std::string* code = query.Value("code", missing);
    const std::string* n1 = query.Value("n1", missing);
    const std::string* n2 = query.Value("n2", missing);
    const std::string* n3 = query.Value("n3", missing);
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
    // Anyone may report, logged in or not: the reports an address may leave
    // per day are bounded, and the answer is the same either way, as the
    // client ignores it.
    const marc::LocalDateTime now = m_clock();
    auto store = m_stores.Acquire();
    ForgetOldAnonymousUse(*store, DateText(now));
    auto writer = m_stores.Write(*store);
    const bool kept = writer->AddReport(UsageReport{0, *code, *total, *found, *records,
                                                    TimestampText(now), std::string(query.address)},
                                        DateText(now), m_options.reportDailyLimit);
    return Ok("", kept ? "finish" : "finish not kept: daily reports of the address used");
}

}  // namespace verode::service
