#pragma once

#include <cstdint>
#include <string_view>
#include <unordered_set>

namespace verode::run {

// The ISBNs a run has already asked for, by duplicate key: the nine digits
// of the ISBN-13 between its three-digit prefix and its check digit, so that
// the ISBN-10 and ISBN-13 of one book, or 978 and 979 forms, count as one.
// Lookup costs the same for the millionth ISBN as for the first.
class SeenKeys {
public:
    // Whether the key of `isbn13` was seen before; remembers it if not.
    bool CheckAndAdd(std::string_view isbn13);

private:
    std::unordered_set<std::uint32_t> m_keys;
};

}  // namespace verode::run
