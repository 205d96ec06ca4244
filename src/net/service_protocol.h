#pragma once

// The catalogue service's side of the conversation: how its four requests are
// written and how its answers are read. Answers are raw bytes (GBK); the
// service frames every good answer with "[OK]" and puts its own refusals
// behind that marker, so an HTTP error never reaches these readers as success.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "net/protocol_words.h"

namespace verode::net {

inline constexpr std::string_view kSuccessMarker = words::kSuccessMarker;

// Sent as the user code of a finish report when nobody is logged in, so the
// service can count anonymous runs.
inline constexpr std::string_view kAnonymousUserCode = "wudcjt41_zwkz";

// "http://" + host + "/VeRode.asp?"; a host given as "https://..." keeps its
// scheme. Requests append their query directly.
std::string ServiceBaseAddress(std::string_view serviceHost);

// Request addresses. Every value is percent-encoded; every key is sent even
// when its value is empty. Code and password are sent as given: trimming is
// the caller's.
std::string BuildLoginRequest(std::string_view baseAddress, std::string_view code,
                              std::string_view password);
std::string BuildVerRequest(std::string_view baseAddress);
std::string BuildIsbnRequest(std::string_view baseAddress, std::string_view code,
                             std::string_view password, int database, std::string_view isbn13);
// An empty `code` is replaced by kAnonymousUserCode; the report carries no password.
std::string BuildFinishRequest(std::string_view baseAddress, std::string_view code, int totalCount,
                               int foundCount, int recordCount);

enum class LoginOutcome {
    LoginFailed,         // answer shorter than the marker (a failed fetch included)
    ServerAccessFailed,  // no "[OK]" at the very start
    NoSuchCode,          // "CODE"
    WrongPassword,       // "PASS"
    Barred,              // "NOT"
    Expired,             // "END|" + date
    Accepted,            // allowance "|" name "|" date [" " anything]
};

struct LoginAnswer {
    LoginOutcome outcome = LoginOutcome::LoginFailed;
    // Accepted: the text before the first "|", and that text read as an
    // integer; when it does not read, the login has not succeeded and the
    // caller reports the error.
    std::string allowanceText;
    std::optional<std::int32_t> allowance;
    std::string name;  // Accepted
    std::string date;  // Accepted: validity date; Expired: the date the account ended
};

LoginAnswer ReadLoginAnswer(std::string_view answer);

// The success test of the ver and isbn answers.
bool HasSuccessMarker(std::string_view answer);

enum class IsbnOutcome {
    Failed,   // no success marker
    Zero,     // the account may download no more
    Empty,    // the service has nothing; search the OPAC
    NoNlc,    // nothing, and the OPAC is not to be searched either
    Records,  // a record stream
};

struct IsbnAnswer {
    IsbnOutcome outcome = IsbnOutcome::Failed;
    std::string records;  // Records: the payload as received
};

IsbnAnswer ReadIsbnAnswer(std::string_view answer);

// The service's newest version, rounded to two decimals in fixed notation
// ("1.30"), or "0" when the payload is no decimal number; nothing when the
// answer has no success marker.
std::optional<std::string> ReadVerAnswer(std::string_view answer);

// A decimal number (optional sign, digits with at most one ".", optional
// exponent) rounded half away from zero to two decimals; "0" for anything else.
// The rounding works on the digits as written, so 1.005 gives 1.01.
std::string RoundVersion(std::string_view text);

// Whether `ownVersion` is below `serviceVersion`, both read as decimal
// numbers; a text that is no number counts as 0.
bool IsVersionBelow(std::string_view ownVersion, std::string_view serviceVersion);

}  // namespace verode::net
