/*
 * Cuts the query out of a request target and splits it into decoded pairs. ParseQuery() splits at
 * "&" and "=" before it decodes, so an escaped "%26" or "%3D" stays part of a key or value. The
 * first error ends the parse and drops the pairs read so far, so a result holds either an error or
 * pairs, never both.
 */
#include "http/query_string.h"

#include <algorithm>
#include <optional>

namespace verode::service {

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

std::optional<std::string> PercentDecode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '%') {
            out += s[i];
            continue;
        }
        // Both digits must lie inside the text: "%4" at its end is malformed.
        if (i + 2 >= s.size()) {
            return std::nullopt;
        }
        const int high = HexValue(s[i + 1]);
        const int low = HexValue(s[i + 2]);
        if (high < 0 || low < 0) {
            return std::nullopt;
        }
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

}  // namespace

const std::string* ParsedQuery::Find(std::string_view key) const {
    for (const auto& [k, v] : pairs) {
        if (k == key) {
            return &v;
        }
    }
    return nullptr;
}

ParsedQuery ParseQuery(std::string_view query) {
    ParsedQuery result;
    size_t start = 0;
    while (start <= query.size()) {
        // Without another "&" the piece runs to the end; `start` then becomes size + 1, which ends
        // the loop.
        const size_t end = std::min(query.find('&', start), query.size());
        const std::string_view piece = query.substr(start, end - start);
        start = end + 1;
        if (piece.empty()) {
            continue;
        }
        const size_t equals = piece.find('=');
        const auto key = PercentDecode(piece.substr(0, equals));
        // Only the first "=" separates: "a=b=c" has the value "b=c".
        const auto value = PercentDecode(
            equals == std::string_view::npos ? std::string_view() : piece.substr(equals + 1));
        if (!key || !value) {
            return ParsedQuery{QueryError::BadEscape, {}};
        }
        // Keys are compared decoded, so "a=1&%61=2" counts as a duplicate.
        if (result.Find(*key) != nullptr) {
            return ParsedQuery{QueryError::DuplicateKey, {}};
        }
        if (result.pairs.size() == kMaxQueryPairs) {
            return ParsedQuery{QueryError::TooManyPairs, {}};
        }
        result.pairs.emplace_back(*key, *value);
    }
    return result;
}

std::string_view QueryOfTarget(std::string_view target) {
    const size_t question = target.find('?');
    if (question == std::string_view::npos) {
        return {};
    }
    std::string_view query = target.substr(question + 1);
    return query.substr(0, query.find('#'));
}

}  // namespace verode::service
