#include "run/seen_keys.h"

#include "isbn/duplicate_key.h"

namespace verode::run {

namespace {

std::size_t SlotOf(std::uint32_t key, std::size_t slotCount) {
    // Fibonacci hashing spreads the nearby keys of one publisher's books; the
    // multiply-shift maps the hash onto a table of any size, so the table can
    // be sized to the list instead of to the next power of two.
    const std::uint64_t hash = key * 2654435769u;
    return static_cast<std::size_t>((hash * slotCount) >> 32);
}

std::size_t SlotsFor(std::size_t keys) {
    return keys + keys / 2 + 1;
}

}  // namespace

void SeenKeys::Reserve(std::size_t keys) {
    if (SlotsFor(keys) > m_slots.size()) {
        Resize(SlotsFor(keys));
    }
}

bool SeenKeys::CheckAndAdd(std::string_view isbn13) {
    // A normalised ISBN has twelve leading digits, so the key is a number
    // below 10^9.
    std::uint32_t key = 0;
    for (const char c : isbn::DuplicateKey(isbn13)) {
        key = key * 10 + static_cast<std::uint32_t>(c - '0');
    }
    const std::size_t size = m_slots.size();
    for (std::size_t at = SlotOf(key, size);; at = at + 1 == size ? 0 : at + 1) {
        if (m_slots[at] == key) {
            return true;
        }
        if (m_slots[at] == kFree) {
            m_slots[at] = key;
            if (++m_count * 3 > size * 2) {
                Resize(size * 2);
            }
            return false;
        }
    }
}

void SeenKeys::Resize(std::size_t slotCount) {
    std::vector<std::uint32_t> old(slotCount, kFree);
    old.swap(m_slots);
    for (const std::uint32_t key : old) {
        if (key == kFree) {
            continue;
        }
        std::size_t at = SlotOf(key, slotCount);
        while (m_slots[at] != kFree) {
            at = at + 1 == slotCount ? 0 : at + 1;
        }
        m_slots[at] = key;
    }
}

}  // namespace verode::run
