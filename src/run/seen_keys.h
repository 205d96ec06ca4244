#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace verode::run {

// The ISBNs a run has already asked for, by duplicate key
// (isbn::DuplicateKey), so that the ISBN-10 and ISBN-13 of one book, or 978
// and 979 forms, count as one.
// Lookup costs the same for the millionth ISBN as for the first. Sized once
// from the number of lines of the list, a key costs six bytes and the table
// never holds two copies of itself, so a list of a million books stays small.
class SeenKeys {
public:
    // Room for `keys` keys without growing; more still fit, at the cost of
    // growing the table.
    void Reserve(std::size_t keys);
    // Whether the key of `isbn13` was seen before; remembers it if not.
    bool CheckAndAdd(std::string_view isbn13);

private:
    void Resize(std::size_t slotCount);

    // Open addressing with linear probing, at most two thirds full. Keys are
    // below 10^9, so the largest 32-bit value marks a free slot.
    static constexpr std::uint32_t kFree = 0xFFFFFFFF;
    std::vector<std::uint32_t> m_slots = std::vector<std::uint32_t>(1024, kFree);
    std::size_t m_count = 0;
};

}  // namespace verode::run
