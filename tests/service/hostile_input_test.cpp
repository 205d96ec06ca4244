// Requests that no client of ours sends: each must get a well-formed answer
// ("[OK]" and a payload) or a 4xx, and change nothing it should not.

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "service_fixture.h"

namespace verode::service {
namespace {

using test::RawAnswer;
using test::RawGet;
using test::RunningService;
using test::TestClock;
using test::TestDatabase;

// A valid request held as ordered pairs, so that a test can spoil one key and leave the others as
// they were.
struct Request {
    std::string fun;
    std::vector<std::pair<std::string, std::string>> pairs;  // after fun, already encoded

    // Builds the target with `value` under `key`, or without that key at all when `drop` is set.
    // The value goes in unescaped, so callers encode it themselves or send raw bytes on purpose.
    // The default empty key matches no name in Requests() and leaves the request whole. For
    // finish, Target("n2", "x") gives /VeRode.asp?fun=finish&code=lib01&n1=1&n2=x&n3=1.
    std::string Target(std::string_view key = "", std::string_view value = "",
                       bool drop = false) const {
        std::string target = "/VeRode.asp?";
        const auto add = [&](const std::string& k, const std::string& v) {
            if (drop && k == key) {
                return;
            }
            // Looking at the last character, not at a count of pairs, keeps the separators right
            // when the first key is the one dropped.
            target +=
                (target.back() == '?' ? "" : "&") + k + "=" + (k == key ? std::string(value) : v);
        };
        add("fun", fun);
        for (const auto& [k, v] : pairs) {
            add(k, v);
        }
        return target;
    }
};

const std::vector<Request>& Requests() {
    static const std::vector<Request> requests = {
        {"login", {{"code", "lib01"}, {"pass", "pw"}}},
        {"ver", {}},
        {"isbn", {{"code", "lib01"}, {"pass", "pw"}, {"db", "0"}, {"isbn", "9787536692930"}}},
        {"finish", {{"code", "lib01"}, {"n1", "1"}, {"n2", "1"}, {"n3", "1"}}},
    };
    return requests;
}

class HostileInputTest : public ::testing::Test {
protected:
    // The account and the book are those that Requests() asks for (the ISBN there is this one
    // without hyphens), so a request is spoiled only by the key a test changes. Both are stored
    // before the service starts.
    void SetUp() override {
        m_db.AddAccount("lib01", "pw", "\xD5\xC5\xC8\xFD", "2027-12-31", 1000);
        m_db.AddBook(1, "978-7-5366-9293-0", "Santi");
        m_service = std::make_unique<RunningService>(m_db.Path(), m_clock.AsClock());
    }

    // Well-formed: a 4xx, or 200 with the success marker. Never a 5xx, never
    // silence.
    static void ExpectWellFormed(const RawAnswer& answer, const std::string& what) {
        const bool refused = answer.status >= 400 && answer.status < 500;
        // compare() on a body shorter than four bytes, even an empty one, gives a mismatch and
        // does not throw, so a 200 without a payload marker fails here.
        const bool answered = answer.status == 200 && answer.body.compare(0, 4, "[OK]") == 0;
        EXPECT_TRUE(refused || answered) << what << ": status " << answer.status;
    }

    TestClock m_clock;
    TestDatabase m_db;
    // Declared last so that it is destroyed first, while the clock and the database it was built
    // from still exist.
    std::unique_ptr<RunningService> m_service;
};

// Puts each of the ten values under each key in turn, `fun` included: 3 keys for login, 1 for ver,
// 5 for isbn and 5 for finish make 14 keys and 140 requests to one service.
TEST_F(HostileInputTest, HostileValuesInEveryKeyChangeNothing) {
    const std::string oneMegabyte(1 << 20, 'A');
    const std::string values[] = {
        "%27%20OR%20%271%27%3D%271",                          // ' OR '1'='1
        "lib01%27%20--",                                      // lib01' --
        "%22%3B%20DROP%20TABLE%20accounts%3B%20--",           // "; DROP TABLE accounts; --
        "x%27%3B%20UPDATE%20accounts%20SET%20allowance%3D9",  // x'; UPDATE accounts SET allowance=9
        "%D6%D0%CE%C4",                                       // GBK 中文
        "%FF%FE%80%00%0D%0A",                                 // bytes that are no text
        "%",                                                  // broken escape
        "\xD6\xD0",                                           // raw bytes, not escaped
        "%25%00%25",                                          // escaped percent and NUL
        oneMegabyte,
    };
    // Accounts and books must come out as they went in. Reports are counted separately, because a
    // finish request that is accepted is meant to add one.
    const std::string before = m_db.Snapshot();
    size_t finishesStored = 0;
    for (const Request& request : Requests()) {
        // `fun` is not among the pairs, so it has to be added by hand; Target() replaces it like
        // any other key.
        std::vector<std::string> keys = {"fun"};
        for (const auto& [k, v] : request.pairs) {
            keys.push_back(k);
        }
        for (const std::string& key : keys) {
            for (const std::string& value : values) {
                const RawAnswer answer = RawGet(m_service->Port(), request.Target(key, value));
                // Cut to 40 characters, or a failure with the megabyte value would print all of
                // it.
                const std::string what = request.fun + " " + key + "=" + value.substr(0, 40);
                ExpectWellFormed(answer, what);
                if (request.fun == "finish" && answer.status == 200) {
                    ++finishesStored;
                }
                // None of the values is the code of an account, so login has to answer CODE and
                // isbn ZERO. Any other payload would mean that a value was taken for lib01. A
                // finish is left out because it takes whatever code it is sent.
                if (answer.status == 200 && key == "code" && request.fun != "finish") {
                    EXPECT_TRUE(answer.body == "[OK]CODE" || answer.body == "[OK]ZERO") << what;
                }
            }
        }
    }
    EXPECT_EQ(m_db.Snapshot(), before);
    // At most 50 finish requests are sent, well under the 1000 asked for. An accepted request that
    // stored nothing, or a refused one that stored something, makes the two numbers differ.
    EXPECT_EQ(m_db.Open()->ListReports(1000).size(), finishesStored);
    EXPECT_EQ(RawGet(m_service->Port(), "/VeRode.asp?fun=ver").body, "[OK]1.3") << "still serving";
}

TEST_F(HostileInputTest, ValuesArriveAsTheBytesTheyEncode) {
    // A report keeps the code exactly as sent, SQL text and GBK alike.
    const std::string codes[] = {"%27%3B%20DELETE%20FROM%20accounts%3B%20--", "%D6%D0%CE%C4",
                                 "a%2Bb+c"};
    // Escapes are undone exactly once, and a bare '+' stays a plus: a%2Bb+c arrives as a+b+c, not
    // with a space before the c.
    const std::string expected[] = {"'; DELETE FROM accounts; --", "\xD6\xD0\xCE\xC4", "a+b+c"};
    for (const std::string& code : codes) {
        EXPECT_EQ(
            RawGet(m_service->Port(), "/VeRode.asp?fun=finish&code=" + code + "&n1=1&n2=2&n3=3")
                .body,
            "[OK]");
    }
    const auto reports = m_db.Open()->ListReports(10);
    // Stops the test here if the number is wrong, since the loop below indexes three reports.
    ASSERT_EQ(reports.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        // The reports come back newest first, so the first code sent is found at index 2 and the
        // last at index 0.
        EXPECT_EQ(reports[2 - i].code, expected[i]);
    }
    // The DELETE text was stored as a code and not run, so lib01 is still there.
    EXPECT_EQ(m_db.Open()->ListAccounts().size(), 1u);
}

TEST_F(HostileInputTest, MissingKeysAndUnknownFunAreRefused) {
    // Drops one key at a time, which makes 2 requests for login, 4 for isbn and 4 for finish; ver
    // has no pairs and adds none. With a single key gone, the message can name only that one. A
    // missing `fun` is in the table below.
    for (const Request& request : Requests()) {
        for (const auto& [key, value] : request.pairs) {
            const RawAnswer answer = RawGet(m_service->Port(), request.Target(key, "", true));
            EXPECT_EQ(answer.status, 400) << request.fun << " without " << key;
            EXPECT_NE(answer.body.find("missing key " + key), std::string::npos) << answer.body;
        }
    }
    struct Case {
        const char* name;
        std::string target;
        int status;
    };
    // Rows about a bad value carry all the other keys, so their 400 cannot come from a missing
    // one. In the row with `fun` twice, either value alone would make a complete request, so only
    // the repetition can be the reason for refusing it. The count 4294967296 is 2^32, one more
    // than 32 bits can hold. The last row shows that an unknown key alone is no ground for
    // refusal.
    const Case cases[] = {
        {"no query", "/VeRode.asp", 400},
        {"no fun", "/VeRode.asp?code=lib01", 400},
        {"unknown fun", "/VeRode.asp?fun=drop", 400},
        {"fun in upper case", "/VeRode.asp?fun=VER", 400},
        {"key given twice", "/VeRode.asp?fun=ver&fun=login&code=x&pass=y", 400},
        {"database out of range", "/VeRode.asp?fun=isbn&code=&pass=&db=5&isbn=9787536692930", 400},
        {"database no number", "/VeRode.asp?fun=isbn&code=&pass=&db=1%3B&isbn=9787536692930", 400},
        {"no ISBN", "/VeRode.asp?fun=isbn&code=&pass=&db=0&isbn=97875", 400},
        {"counts no integers", "/VeRode.asp?fun=finish&code=&n1=1&n2=x&n3=1", 400},
        {"count beyond 32 bits", "/VeRode.asp?fun=finish&code=&n1=4294967296&n2=1&n3=1", 400},
        {"another path", "/verode.asp?fun=ver", 404},
        {"another character for the dot", "/VeRodeXasp?fun=ver", 404},
        {"extra keys are passed over", "/VeRode.asp?fun=ver&x=1", 200},
    };
    const std::string before = m_db.Snapshot();
    for (const Case& c : cases) {
        EXPECT_EQ(RawGet(m_service->Port(), c.target).status, c.status) << c.name;
    }
    EXPECT_EQ(m_db.Snapshot(), before);
    // Covers the finish requests with bad counts and also those sent above without one of their
    // keys: a refused finish must leave no report.
    EXPECT_TRUE(m_db.Open()->ListReports(10).empty());
}

// Guessing passwords: failures count against the client address, the
// account and the pair of both, and past a limit a password that would need
// the slow hash is refused without it, in the answer the client already
// knows for a wrong password. A password the service knows to be right is
// never refused: guesses by others must not stop a library's work.
TEST(LoginLimits, ABurstOfWrongPasswordsRefusesGuessesButNoOneWithTheRightPassword) {
    TestClock clock;
    TestDatabase db;
    db.AddAccount("lib01", "pw1", "", "2027-12-31", 5);
    db.AddAccount("lib02", "pw2", "", "2027-12-31", 5);
    db.AddAccount("lib03", "pw3", "", "2027-12-31", 5);
    db.AddBook(1, "978-7-5366-9293-0", "Santi");
    HandlerOptions options{"1.3", 20};
    // Each limit is a window in seconds and the failures allowed in it. The pair's 3 is below the
    // address's 5, and that below the account's 8, so the steps can reach them one after the
    // other.
    options.addressFailures = {600, 5};
    options.accountFailures = {600, 8};
    options.pairFailures = {600, 3};
    RunningService service(db.Path(), clock.AsClock(), options);
    const auto login = [](std::string_view code, std::string_view password) {
        return "/VeRode.asp?fun=login&code=" + std::string(code) + "&pass=" + std::string(password);
    };
    const std::string isbn1 = "/VeRode.asp?fun=isbn&code=lib01&pass=pw1&db=0&isbn=9787536692930";
    struct Step {
        const char* name;
        const char* from;
        std::string target;
        int times;
        std::string answer;  // the start of the body
        int hashes;          // slow hashes the step costs
    };
    const Step steps[] = {
        {"guesses lock their pair first", "127.0.0.2", login("lib01", "guess"), 4, "[OK]PASS", 3},
        {"guesses at another account lock the address", "127.0.0.2", login("lib02", "guess"), 3,
         "[OK]PASS", 2},
        {"the guessing address, right password not yet known", "127.0.0.2", login("lib01", "pw1"),
         1, "[OK]PASS", 0},
        {"the guessing address gets no records", "127.0.0.2", isbn1, 1, "[OK]ZERO", 0},
        {"another address logs in", "127.0.0.3", login("lib01", "pw1"), 1, "[OK]5|", 1},
        {"and downloads", "127.0.0.3", isbn1, 1, "[OK]00", 0},
        {"the right password, now known, even from the guessing address", "127.0.0.2",
         login("lib01", "pw1"), 1, "[OK]4|", 0},
        {"guesses from two more addresses reach the account's limit", "127.0.0.4",
         login("lib01", "guess"), 3, "[OK]PASS", 3},
        {"guesses from two more addresses reach the account's limit", "127.0.0.7",
         login("lib01", "guess"), 3, "[OK]PASS", 2},
        {"a guess from a new address is refused unhashed", "127.0.0.8", login("lib01", "guess"), 1,
         "[OK]PASS", 0},
        {"the right password from a new address is still served", "127.0.0.5",
         login("lib01", "pw1"), 1, "[OK]4|", 0},
        {"and downloads", "127.0.0.5", isbn1, 1, "[OK]00", 0},
        {"other accounts are not limited", "127.0.0.5", login("lib02", "pw2"), 1, "[OK]5|", 1},
        {"unknown codes count against the address", "127.0.0.6", login("nobody", "x"), 5,
         "[OK]CODE", 0},
        {"which then refuses a password not known yet", "127.0.0.6", login("lib03", "pw3"), 1,
         "[OK]PASS", 0},
        {"but not one the service knows", "127.0.0.6", login("lib02", "pw2"), 1, "[OK]5|", 0},
    };
    for (const Step& s : steps) {
        const std::int64_t before = service.PasswordHashes();
        for (int i = 0; i < s.times; ++i) {
            // Only the start is compared, as the bodies of logins and records go on with more
            // fields.
            EXPECT_EQ(RawGet(service.Port(), s.target, s.from).body.substr(0, s.answer.size()),
                      s.answer)
                << s.name;
        }
        EXPECT_EQ(service.PasswordHashes() - before, s.hashes) << s.name;
    }
    clock.SetDate(2027, 6, 16);  // the windows have passed
    // The same login was refused from this address a few steps earlier; nothing but the clock has
    // changed since.
    EXPECT_EQ(RawGet(service.Port(), login("lib03", "pw3"), "127.0.0.6").body.substr(0, 6),
              "[OK]5|");
}

// Instances that share a store may run in other zones, and summer time
// begins and ends: a guess's window is measured in instants, not in the
// local times the instances' clocks read.
TEST(LoginLimits, TheWindowOfFailuresIsTheSameWhateverTheZoneOrSummerTime) {
    struct Instance {
        const char* zone;
        marc::LocalDateTime now;
    };
    struct Case {
        const char* name;
        Instance guessing;
        Instance then;  // a minute and a half later
    };
    // In each row the two readings are 90 seconds apart as instants, well within the window of
    // 600. Compared as local times, the first pair would be over eight hours apart, the second
    // would run backwards, and the third would show 61 and a half minutes, because New York skips
    // from 2:00 to 3:00 that night.
    const Case cases[] = {
        {"an instance eight hours ahead",
         {"UTC", {2027, 6, 15, 10, 30, 0}},
         {"Asia/Shanghai", {2027, 6, 15, 18, 31, 30}}},
        {"an instance eight hours behind",
         {"Asia/Shanghai", {2027, 6, 15, 18, 30, 0}},
         {"UTC", {2027, 6, 15, 10, 31, 30}}},
        {"clocks put forward in between",
         {"America/New_York", {2027, 3, 14, 1, 59, 0}},
         {"America/New_York", {2027, 3, 14, 3, 0, 30}}},
    };
    HandlerOptions options{"1.3", 20};
    options.addressFailures = {600, 5};
    const std::string guess = "/VeRode.asp?fun=login&code=lib01&pass=guess";
    const std::string right = "/VeRode.asp?fun=login&code=lib01&pass=pw1";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestDatabase db;
        db.AddAccount("lib01", "pw1", "", "2027-12-31", 5);
        {
            // The first instance ends with this block, so the one started after it can know of the
            // guesses only through the store.
            const test::ScopedTimeZone zone(c.guessing.zone);
            RunningService service(
                db.Path(), [&] { return c.guessing.now; }, options);
            for (int i = 0; i < 5; ++i) {
                EXPECT_EQ(RawGet(service.Port(), guess, "127.0.0.2").body, "[OK]PASS");
            }
        }
        const test::ScopedTimeZone zone(c.then.zone);
        RunningService service(
            db.Path(), [&] { return c.then.now; }, options);
        EXPECT_EQ(RawGet(service.Port(), right, "127.0.0.2").body, "[OK]PASS") << "still locked";
        // The same password is accepted from another address, so the refusal above comes from the
        // lock and not from the password.
        EXPECT_EQ(RawGet(service.Port(), right, "127.0.0.3").body.substr(0, 6), "[OK]5|");
    }
}

// The anonymous counts of a day are forgotten a day after it ends here: an
// instance on the same store in a zone behind this one may still be in it.
TEST(AnonymousDays, ADayIsForgottenOnlyADayAfterItEnded) {
    TestClock clock;  // 2027-06-15
    TestDatabase db;
    db.AddBook(1, "978-7-5366-9293-0", "Santi");
    {
        auto store = db.Open();
        for (const char* day : {"2027-06-13", "2027-06-14"}) {
            for (int i = 0; i < 3; ++i) {
                ASSERT_TRUE(store->ConsumeAnonymous("127.0.0.9", day, 20));
            }
        }
    }
    RunningService service(db.Path(), clock.AsClock());
    // Empty code and pass make this an anonymous request, dated 2027-06-15 by the clock.
    EXPECT_EQ(RawGet(service.Port(), "/VeRode.asp?fun=isbn&code=&pass=&db=0&isbn=9787536692930")
                  .body.substr(0, 6),
              "[OK]00");
    auto store = db.Open();
    // The 14th has only just ended on this clock and keeps its three uses; the 13th ended a day
    // earlier and reads as 0.
    EXPECT_EQ(store->AnonymousUsed("127.0.0.9", "2027-06-14"), 3);
    EXPECT_EQ(store->AnonymousUsed("127.0.0.9", "2027-06-13"), 0);
}

// Guesses sent all at once from one address: only as many are checked
// against the password as its limit allows, however many workers take them.
TEST(LoginLimits, ParallelGuessesAreHashedNoMoreThanTheLimit) {
    TestClock clock;
    TestDatabase db;
    db.AddAccount("lib01", "pw1", "", "2027-12-31", 5);
    HandlerOptions options{"1.3", 20};
    options.addressFailures = {600, 5};
    // Set far above the 40 guesses, so that the address's limit is the one that stops them.
    options.accountFailures = {600, 1000};
    std::ostringstream log;
    {
        // The service lives only in this block, so it has shut down before the log is read.
        RunningService service(db.Path(), clock.AsClock(), options, RunningService::Small(), &log);
        const std::string guess = "/VeRode.asp?fun=login&code=lib01&pass=guess";
        std::vector<std::thread> clients;
        for (int i = 0; i < 40; ++i) {
            clients.emplace_back([&] { RawGet(service.Port(), guess, "127.0.0.2"); });
        }
        for (std::thread& client : clients) {
            client.join();
        }
    }
    int hashed = 0;
    int refused = 0;
    std::istringstream lines(log.str());
    for (std::string line; std::getline(lines, line);) {
        // A refused guess ends in "locked" and so does not match the first suffix; no line is
        // counted twice, and 5 and 35 account for all 40 guesses.
        hashed += line.ends_with("login PASS");
        refused += line.ends_with("login PASS locked");
    }
    EXPECT_EQ(hashed, 5) << log.str();
    EXPECT_EQ(refused, 35) << log.str();
}

}  // namespace
}  // namespace verode::service
