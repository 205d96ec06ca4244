/*
 * Writes the catalogue service's request addresses and reads its answers. Each builder appends key
 * and value pairs to a base address that already ends in "?", and each reader checks the success
 * marker before it interprets the payload behind it. Version numbers take a path of their own:
 * ReadDecimal turns text into decimal digits, RoundedToHundredths and Compare work on those
 * digits, and RoundVersion writes them back as text. The functions share no state, so they can be
 * called in any order.
 */
#include "net/service_protocol.h"

#include <algorithm>

#include "net/web_address.h"
#include "text/byte_string.h"

namespace verode::net {

namespace {

// Only the value is encoded; keys are written as they stand and so must be plain words.
std::string Pair(std::string_view key, std::string_view value) {
    return std::string(key) + "=" + PercentEncode(value);
}

// A decimal number held as its digits, so that rounding and comparing work on
// what the service wrote and not on a binary approximation of it.
struct Decimal {
    // Never true for zero once Normalised has built the value, so -0 and 0 compare as equal.
    bool negative = false;
    std::string whole;     // no leading zeros; empty for 0
    std::string fraction;  // no trailing zeros
};

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// Brings equal numbers to equal digits, which CompareMagnitude relies on: whole "007" with
// fraction "500" becomes "7" and "5". The sign is settled last, because only then is it known
// whether any digit is left.
Decimal Normalised(bool negative, std::string whole, std::string fraction) {
    const size_t firstNonZero = whole.find_first_not_of('0');
    whole.erase(0, firstNonZero == std::string::npos ? whole.size() : firstNonZero);
    const size_t lastNonZero = fraction.find_last_not_of('0');
    fraction.erase(lastNonZero == std::string::npos ? 0 : lastNonZero + 1);
    const bool zero = whole.empty() && fraction.empty();
    return Decimal{negative && !zero, std::move(whole), std::move(fraction)};
}

// Takes an optional sign, digits with at most one point, and an optional exponent; the whole text
// must be used up, so surrounding blanks make it unreadable. Digits are gathered without the
// point, whose place is kept as a count: "12.34e1" gives "1234" with the point at 2, moved to 3,
// hence 123.4.
std::optional<Decimal> ReadDecimal(std::string_view s) {
    // Far beyond any floating type the number could have been read into.
    constexpr long long kExponentLimit = 10000;
    constexpr size_t kWholeDigitLimit = 4933;

    size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    std::string digits;
    long long pointAt = -1;
    // A second point ends this loop and is then refused as leftover text, so "1.2.3" is no number.
    for (; i < s.size() && (IsDigit(s[i]) || (s[i] == '.' && pointAt < 0)); ++i) {
        if (s[i] == '.') {
            pointAt = static_cast<long long>(digits.size());
        } else {
            digits += s[i];
        }
    }
    if (digits.empty()) {
        return std::nullopt;
    }
    if (pointAt < 0) {
        pointAt = static_cast<long long>(digits.size());
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        bool negativeExponent = false;
        if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
            negativeExponent = s[i] == '-';
            ++i;
        }
        if (i == s.size() || !IsDigit(s[i])) {
            return std::nullopt;
        }
        long long exponent = 0;
        for (; i < s.size() && IsDigit(s[i]); ++i) {
            // Capping at every step keeps a long run of exponent digits from overflowing, and also
            // bounds the zeros added below.
            exponent = std::min(exponent * 10 + (s[i] - '0'), kExponentLimit);
        }
        pointAt += negativeExponent ? -exponent : exponent;
    }
    if (i != s.size()) {
        return std::nullopt;
    }

    std::string whole;
    std::string fraction;
    const auto count = static_cast<long long>(digits.size());
    // A point at or before the first digit needs zeros in front: ".5e-2" has it at -2 and gives
    // the fraction "005". One beyond the last digit needs zeros behind: "5e3" has it at 4 and
    // gives "5000".
    if (pointAt <= 0) {
        fraction = std::string(static_cast<size_t>(-pointAt), '0') + digits;
    } else if (pointAt >= count) {
        whole = digits + std::string(static_cast<size_t>(pointAt - count), '0');
    } else {
        whole = digits.substr(0, static_cast<size_t>(pointAt));
        fraction = digits.substr(static_cast<size_t>(pointAt));
    }
    Decimal value = Normalised(negative, std::move(whole), std::move(fraction));
    // Tested after normalising, so leading zeros do not count. "1e5000" would have 5001 whole
    // digits and is refused.
    if (value.whole.size() > kWholeDigitLimit) {
        return std::nullopt;
    }
    return value;
}

// Rounds the magnitude, so a half moves away from zero for either sign: 1.005 becomes 1.01 and
// -1.005 becomes -1.01.
Decimal RoundedToHundredths(const Decimal& value) {
    // The padding guarantees the two digits that are kept and the third that decides, even for an
    // empty fraction.
    std::string fraction = value.fraction + "000";
    const bool up = fraction[2] >= '5';
    std::string digits = value.whole + fraction.substr(0, 2);
    if (up) {
        size_t i = digits.size();
        // Carries through trailing nines. For 9.996 the digits "999" turn into "000", the carry
        // runs off the front, and the inserted 1 makes "1000", which is split into 10 and 00.
        while (i > 0 && digits[i - 1] == '9') {
            digits[--i] = '0';
        }
        if (i == 0) {
            digits.insert(digits.begin(), '1');
        } else {
            ++digits[i - 1];
        }
    }
    const size_t wholeLength = digits.size() - 2;
    return Normalised(value.negative, digits.substr(0, wholeLength), digits.substr(wholeLength));
}

// Valid only for normalised values: without leading zeros the longer whole part is the larger
// number, so 10 beats 9 although plain text order says otherwise.
int CompareMagnitude(const Decimal& a, const Decimal& b) {
    if (a.whole.size() != b.whole.size()) {
        return a.whole.size() < b.whole.size() ? -1 : 1;
    }
    if (const int c = a.whole.compare(b.whole); c != 0) {
        return c < 0 ? -1 : 1;
    }
    const int c = a.fraction.compare(b.fraction);  // no trailing zeros, so plain order works
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

int Compare(const Decimal& a, const Decimal& b) {
    if (a.negative != b.negative) {
        return a.negative ? -1 : 1;
    }
    // Between two negative numbers the larger magnitude is the smaller number, hence the turned
    // sign.
    const int magnitude = CompareMagnitude(a, b);
    return a.negative ? -magnitude : magnitude;
}

}  // namespace

std::string ServiceBaseAddress(std::string_view serviceHost) {
    return WebRootAddress(serviceHost) + std::string(words::kServicePath) + "?";
}

std::string BuildLoginRequest(std::string_view baseAddress, std::string_view code,
                              std::string_view password) {
    return std::string(baseAddress) + Pair(words::kFunKey, words::kLoginFun) + "&" +
           Pair(words::kCodeKey, code) + "&" + Pair(words::kPasswordKey, password);
}

std::string BuildVerRequest(std::string_view baseAddress) {
    return std::string(baseAddress) + Pair(words::kFunKey, words::kVerFun);
}

std::string BuildIsbnRequest(std::string_view baseAddress, std::string_view code,
                             std::string_view password, int database, std::string_view isbn13) {
    return std::string(baseAddress) + Pair(words::kFunKey, words::kIsbnFun) + "&" +
           Pair(words::kCodeKey, code) + "&" + Pair(words::kPasswordKey, password) + "&" +
           Pair(words::kDatabaseKey, std::to_string(database)) + "&" +
           Pair(words::kIsbnKey, isbn13);
}

// An empty code is replaced by kAnonymousUserCode, so the service gets a user code with every
// finish request.
std::string BuildFinishRequest(std::string_view baseAddress, std::string_view code, int totalCount,
                               int foundCount, int recordCount) {
    return std::string(baseAddress) + Pair(words::kFunKey, words::kFinishFun) + "&" +
           Pair(words::kCodeKey, code.empty() ? kAnonymousUserCode : code) + "&" +
           Pair(words::kTotalCountKey, std::to_string(totalCount)) + "&" +
           Pair(words::kFoundCountKey, std::to_string(foundCount)) + "&" +
           Pair(words::kRecordCountKey, std::to_string(recordCount));
}

// An answer shorter than the marker is LoginFailed, while a longer one without it is
// ServerAccessFailed. Behind the marker, whatever is not one of the four refusals is read as an
// accepted login.
LoginAnswer ReadLoginAnswer(std::string_view answer) {
    LoginAnswer result;
    if (answer.size() < kSuccessMarker.size()) {
        result.outcome = LoginOutcome::LoginFailed;
        return result;
    }
    if (!answer.starts_with(kSuccessMarker)) {
        result.outcome = LoginOutcome::ServerAccessFailed;
        return result;
    }
    const std::string_view payload = answer.substr(kSuccessMarker.size());
    if (payload == words::kNoSuchCode) {
        result.outcome = LoginOutcome::NoSuchCode;
    } else if (payload == words::kWrongPassword) {
        result.outcome = LoginOutcome::WrongPassword;
    } else if (payload == words::kBarred) {
        result.outcome = LoginOutcome::Barred;
    } else if (payload.starts_with(words::kExpired)) {
        result.outcome = LoginOutcome::Expired;
        result.date = std::string(payload.substr(words::kExpired.size()));
    } else {
        result.outcome = LoginOutcome::Accepted;
        const auto length = static_cast<long long>(payload.size());
        // Positions count from 1 here. For "50|Ann|2030-01-31 00:00" p1 is 3 and the allowance is
        // "50"; in the rest p2 is 4 and the name is "Ann"; p3 is then 11, leaving "2030-01-31" as
        // the date.
        const long long p1 = text::find(words::kFieldSeparator, payload);
        result.allowanceText = text::substring(payload, 1, p1 - 1);
        result.allowance = text::parseInt(result.allowanceText);
        std::string rest = text::substring(payload, p1 + 1, length - p1);
        const long long p2 = text::find(words::kFieldSeparator, rest);
        result.name = text::substring(rest, 1, p2 - 1);
        rest = text::substring(rest, p2 + 1, static_cast<long long>(rest.size()) - p2);
        // Drops a time of day that follows the date; without a blank the text is kept whole.
        if (const long long p3 = text::find(" ", rest); p3 > 0) {
            rest = text::substring(rest, 1, p3 - 1);
        }
        result.date = std::move(rest);
    }
    return result;
}

bool HasSuccessMarker(std::string_view answer) {
    // The blanks make a short answer long enough to compare; the marker holds
    // no blank, so they can never complete it.
    const std::string lengthened = std::string(answer) + "    ";
    return std::string_view(lengthened).substr(0, kSuccessMarker.size()) == kSuccessMarker;
}

IsbnAnswer ReadIsbnAnswer(std::string_view answer) {
    IsbnAnswer result;
    if (!HasSuccessMarker(answer)) {
        result.outcome = IsbnOutcome::Failed;
        return result;
    }
    // The marker was found, so the answer is at least that long and substr cannot throw.
    const std::string_view payload = answer.substr(kSuccessMarker.size());
    // The words are compared with the whole payload, so records that merely begin with one of them
    // still count as records.
    if (payload == words::kAllowanceSpent) {
        result.outcome = IsbnOutcome::Zero;
    } else if (payload.empty()) {
        result.outcome = IsbnOutcome::Empty;
    } else if (payload == words::kNoOpacSearch) {
        result.outcome = IsbnOutcome::NoNlc;
    } else {
        result.outcome = IsbnOutcome::Records;
        result.records = std::string(payload);
    }
    return result;
}

// Returns nothing only when the marker is missing. A marker followed by no readable number gives
// "0", by way of RoundVersion.
std::optional<std::string> ReadVerAnswer(std::string_view answer) {
    if (!HasSuccessMarker(answer)) {
        return std::nullopt;
    }
    const std::string lengthened = std::string(answer) + "    ";
    return RoundVersion(text::trimView(std::string_view(lengthened).substr(kSuccessMarker.size())));
}

// Readable text always gets two decimals: "2" becomes "2.00", and "-0.001" becomes "0.00" because
// the sign goes when rounding leaves zero. Unreadable text gives a bare "0".
std::string RoundVersion(std::string_view text) {
    const std::optional<Decimal> value = ReadDecimal(text);
    if (!value) {
        return "0";
    }
    const Decimal rounded = RoundedToHundredths(*value);
    const std::string cents = (rounded.fraction + "00").substr(0, 2);
    return (rounded.negative ? "-" : "") + (rounded.whole.empty() ? "0" : rounded.whole) + "." +
           cents;
}

// Compares as decimal numbers and not part by part, so "1.10" is below "1.9" and equal to "1.1".
// Text that cannot be read counts as 0, and nothing is rounded here.
bool IsVersionBelow(std::string_view ownVersion, std::string_view serviceVersion) {
    const Decimal own = ReadDecimal(ownVersion).value_or(Decimal{});
    const Decimal service = ReadDecimal(serviceVersion).value_or(Decimal{});
    return Compare(own, service) < 0;
}

}  // namespace verode::net
