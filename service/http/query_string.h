#pragma once

// The query of a request as the client writes it: key=value pairs joined by
// "&", every byte outside the unreserved set written as "%" and two hex
// digits. GBK user codes therefore arrive as pairs of escapes, which are
// decoded to the bytes they stand for and nothing else: "+" is a plus sign, not
// a blank, and a malformed escape makes the whole query malformed instead of
// being guessed at.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace verode::service {

enum class QueryError {
    None,
    BadEscape,     // "%" not followed by two hex digits
    DuplicateKey,  // the same key twice: which one counts would be a guess
    TooManyPairs,
};

struct ParsedQuery {
    QueryError error = QueryError::None;
    std::vector<std::pair<std::string, std::string>> pairs;  // decoded, in order

    explicit operator bool() const { return error == QueryError::None; }
    // The value of `key`, or nullptr when the key is absent.
    const std::string* Find(std::string_view key) const;
};

inline constexpr size_t kMaxQueryPairs = 32;

// Empty pieces ("a=1&&b=2", a trailing "&") are ignored; a piece without "="
// is a key with an empty value.
ParsedQuery ParseQuery(std::string_view query);

// The query part of a request target: everything after the first "?", up to
// a "#" if one was sent.
std::string_view QueryOfTarget(std::string_view target);

}  // namespace verode::service
