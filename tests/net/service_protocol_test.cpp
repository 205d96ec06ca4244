/*
 * Pins the text protocol of the VeRode.asp service from both ends: the request addresses that are
 * built, and how the answers are read. An answer counts only if it starts with exactly "[OK]";
 * what follows is sorted into outcomes and fields. The version tests chain two steps, as
 * ReadVerAnswer turns the payload into a two-decimal text and IsVersionBelow compares that with
 * the program's own version. No server is needed, since the functions work on strings alone.
 */
#include "net/service_protocol.h"

#include <gtest/gtest.h>

#include <optional>

namespace verode::net {
namespace {

// Ends in the question mark, so a request builder appends "fun=..." directly, with no separator.
constexpr std::string_view kBase = "http://127.0.0.1:8931/VeRode.asp?";

TEST(ServiceBaseAddress, AddsSchemeAndScriptPath) {
    EXPECT_EQ(ServiceBaseAddress("127.0.0.1:8931"), kBase);
    EXPECT_EQ(ServiceBaseAddress("https://svc.example.org"), "https://svc.example.org/VeRode.asp?");
}

// Whole addresses are compared, so the order of the keys is fixed as well as their encoding. In
// the password "p=1+2" both signs must be escaped, giving "p%3D1%2B2", or they would read as query
// syntax. Keys with empty values stay in the address.
TEST(ServiceRequests, AreWrittenKeyByKeyWithEncodedValues) {
    struct Case {
        const char* name;
        std::string address;
        std::string_view expected;
    };
    // "\xD6\xD0" is one GBK character.
    const Case cases[] = {
        {"login with ampersand, blank and GBK in the code",
         BuildLoginRequest(kBase, "a&b c\xD6\xD0", "p=1+2"),
         "http://127.0.0.1:8931/VeRode.asp?fun=login&code=a%26b%20c%D6%D0&pass=p%3D1%2B2"},
        {"login with empty values keeps every key", BuildLoginRequest(kBase, "", ""),
         "http://127.0.0.1:8931/VeRode.asp?fun=login&code=&pass="},
        {"ver", BuildVerRequest(kBase), "http://127.0.0.1:8931/VeRode.asp?fun=ver"},
        {"isbn of a user not logged in carries empty credentials",
         BuildIsbnRequest(kBase, "", "", 0, "9787560012345"),
         "http://127.0.0.1:8931/VeRode.asp?fun=isbn&code=&pass=&db=0&isbn=9787560012345"},
        {"isbn of a logged-in user",
         BuildIsbnRequest(kBase, "lib 01", "s&cret", 3, "979756001234X"),
         "http://127.0.0.1:8931/VeRode.asp?fun=isbn&code=lib%2001&pass=s%26cret&db=3"
         "&isbn=979756001234X"},
        {"finish without a user carries the anonymous code",
         BuildFinishRequest(kBase, "", 20, 12, 15),
         "http://127.0.0.1:8931/VeRode.asp?fun=finish&code=wudcjt41_zwkz&n1=20&n2=12&n3=15"},
        {"finish of a user, no password", BuildFinishRequest(kBase, "a&b", 0, 0, 0),
         "http://127.0.0.1:8931/VeRode.asp?fun=finish&code=a%26b&n1=0&n2=0&n3=0"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.address, c.expected) << c.name;
    }
}

// A missing "[OK]" has two outcomes: the empty answer and the three-character "[OK" are a failed
// login, while the longer texts without the prefix mean the server was not reached properly.
TEST(ReadLoginAnswer, TellsEveryOutcome) {
    struct Case {
        std::string_view answer;
        LoginOutcome outcome;
        std::string_view allowanceText = "";
        // Kept apart from the text: "x7" leaves the text but no number, whereas "0" is a real
        // allowance of 0.
        std::optional<int> allowance = std::nullopt;
        std::string_view name = "";
        std::string_view date = "";
    };
    // Accepted payloads are split at the bars, and the number of fields decides their meaning.
    // "5|2025-06-30" has two, so the name stays empty and the second is the date; a lone field is
    // taken as the date. With three or more, the second is the name and the rest the date, cut at
    // the first blank: "7|a|b|c d" gives the name "a" and the date "b|c". The date after "END|" is
    // not cut and keeps its time.
    const Case cases[] = {
        {"", LoginOutcome::LoginFailed},
        {"[OK", LoginOutcome::LoginFailed},
        {"[ok]CODE", LoginOutcome::ServerAccessFailed},
        {" [OK]CODE", LoginOutcome::ServerAccessFailed},
        {"<html>", LoginOutcome::ServerAccessFailed},
        {"[OK]CODE", LoginOutcome::NoSuchCode},
        {"[OK]PASS", LoginOutcome::WrongPassword},
        {"[OK]NOT", LoginOutcome::Barred},
        {"[OK]END|2024-12-31", LoginOutcome::Expired, "", {}, "", "2024-12-31"},
        {"[OK]END|", LoginOutcome::Expired},
        {"[OK]END|2024-12-31 23:59", LoginOutcome::Expired, "", {}, "", "2024-12-31 23:59"},
        // Near misses of the refusals are read as the accepted form.
        {"[OK]CODE ", LoginOutcome::Accepted, "", {}, "", "CODE"},
        {"[OK]NOTE", LoginOutcome::Accepted, "", {}, "", "NOTE"},
        {"[OK]end|2024", LoginOutcome::Accepted, "end", {}, "", "2024"},
        {"[OK]", LoginOutcome::Accepted},
        {"[OK]120|\xD5\xC5\xC8\xFD|2025-06-30 12:00:00", LoginOutcome::Accepted, "120", 120,
         "\xD5\xC5\xC8\xFD", "2025-06-30"},
        {"[OK]5|2025-06-30", LoginOutcome::Accepted, "5", 5, "", "2025-06-30"},
        {"[OK]0|Li Lei|2025-06-30", LoginOutcome::Accepted, "0", 0, "Li Lei", "2025-06-30"},
        {"[OK]7|a|b|c d", LoginOutcome::Accepted, "7", 7, "a", "b|c"},
        {"[OK]x7|a|2025", LoginOutcome::Accepted, "x7", {}, "a", "2025"},
    };
    for (const Case& c : cases) {
        const LoginAnswer got = ReadLoginAnswer(c.answer);
        EXPECT_EQ(got.outcome, c.outcome) << c.answer;
        EXPECT_EQ(got.allowanceText, c.allowanceText) << c.answer;
        EXPECT_EQ(got.allowance, c.allowance) << c.answer;
        EXPECT_EQ(got.name, c.name) << c.answer;
        EXPECT_EQ(got.date, c.date) << c.answer;
    }
}

// Unlike a login, an answer without the exact prefix has a single outcome here, Failed. A bare
// "[OK]" is Empty, which is distinct from the word ZERO.
TEST(ReadIsbnAnswer, TellsEveryPayloadForm) {
    struct Case {
        std::string_view answer;
        IsbnOutcome outcome;
        std::string_view records = "";
    };
    const Case cases[] = {
        {"", IsbnOutcome::Failed},
        {"[OK", IsbnOutcome::Failed},
        {"[ok]ZERO", IsbnOutcome::Failed},
        {" [OK]ZERO", IsbnOutcome::Failed},
        {"[OK]", IsbnOutcome::Empty},
        {"[OK]ZERO", IsbnOutcome::Zero},
        {"[OK]NoNLC", IsbnOutcome::NoNlc},
        // Only the exact words count; anything else is taken as records, untrimmed.
        {"[OK]ZERO ", IsbnOutcome::Records, "ZERO "},
        {"[OK]NONLC", IsbnOutcome::Records, "NONLC"},
        {"[OK] ", IsbnOutcome::Records, " "},
        {"[OK]00026nam0\x1D\r00027nam0\x1D\r", IsbnOutcome::Records,
         "00026nam0\x1D\r00027nam0\x1D\r"},
    };
    for (const Case& c : cases) {
        const IsbnAnswer got = ReadIsbnAnswer(c.answer);
        EXPECT_EQ(got.outcome, c.outcome) << c.answer;
        EXPECT_EQ(got.records, c.records) << c.answer;
    }
}

// Three results must not be confused: nullopt for an answer without "[OK]", "0" for a payload that
// is no number, and "0.00" for a number that rounds to zero.
TEST(ReadVerAnswer, RoundsThePayloadToTwoDecimals) {
    struct Case {
        std::string_view answer;
        std::optional<std::string> version;
    };
    // Ties round on the decimal digits: 1.305 gives 1.31 and 9.995 gives 10.00. The nearest
    // doubles lie just below these ties, so printing a double with two decimals would give 1.30
    // and 9.99. Blanks around the number are ignored, but other text after it makes the payload no
    // number. A negative value that rounds to zero loses its sign.
    const Case cases[] = {
        {"", std::nullopt},
        {"[OK", std::nullopt},
        {"[ok]1.3", std::nullopt},
        {" [OK]1.3", std::nullopt},
        {"[OK]", "0"},
        {"[OK]1.3", "1.30"},
        {"[OK] 1.30 \r\n", "1.30"},
        {"[OK]1.299", "1.30"},
        {"[OK]1.305", "1.31"},
        {"[OK]1.304999", "1.30"},
        {"[OK]9.995", "10.00"},
        {"[OK]2", "2.00"},
        {"[OK]+2.", "2.00"},
        {"[OK].5", "0.50"},
        {"[OK]13e-1", "1.30"},
        {"[OK]0.0013E3", "1.30"},
        {"[OK]-0.001", "0.00"},
        {"[OK]-1.5", "-1.50"},
        {"[OK]abc", "0"},
        {"[OK]1.3.1", "0"},
        {"[OK]1,3", "0"},
        {"[OK].", "0"},
        {"[OK]1e", "0"},
        {"[OK]1.3 beta", "0"},
        {"[OK]1e99999", "0"},
        {"[OK]1e-99999", "0.00"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ReadVerAnswer(c.answer), c.version) << c.answer;
    }
}

// The service's version is rounded before it is compared with 1.3. So 1.304 becomes 1.30 and lets
// the run go on, while 1.305 becomes 1.31 and stops it. An unreadable payload becomes "0" and
// never stops a run.
TEST(IsVersionBelow, GatesTheRunOnTheServicesVersion) {
    struct Case {
        std::string_view payload;
        bool tooLow;
    };
    const Case cases[] = {
        {"1.3", false},  {"1.30", false}, {"1.299", false}, {"1.304", false},
        {"1.305", true}, {"1.31", true},  {"2", true},      {"10", true},
        {"abc", false},  {"", false},     {"-3", false},    {"0.9", false},
    };
    for (const Case& c : cases) {
        const std::optional<std::string> service = ReadVerAnswer("[OK]" + std::string(c.payload));
        // An assertion rather than an expectation, because the next line dereferences the
        // optional.
        ASSERT_TRUE(service.has_value()) << c.payload;
        EXPECT_EQ(IsVersionBelow("1.3", *service), c.tooLow) << c.payload;
    }
}

// The comparison itself does not round: 1.3 is below 1.30000001. It goes by value and not by text,
// so "1.30" and "1.3" are equal, and equal versions are not below each other.
TEST(IsVersionBelow, ReadsAnOwnVersionThatIsNoNumberAsZero) {
    EXPECT_TRUE(IsVersionBelow("dev", "0.01"));
    EXPECT_FALSE(IsVersionBelow("dev", "0"));
    EXPECT_FALSE(IsVersionBelow("1.30", "1.3"));
    EXPECT_TRUE(IsVersionBelow("1.3", "1.30000001"));
    EXPECT_TRUE(IsVersionBelow("-2", "-1"));
    EXPECT_FALSE(IsVersionBelow("-1", "-2"));
}

}  // namespace
}  // namespace verode::net
