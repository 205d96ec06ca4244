#include "run/seen_keys.h"

namespace verode::run {

namespace {

std::size_t SlotOf(std::uint32_t key, std::size_t slotCount) {
    // Fibonacci hashing spreads the nearby keys of one publisher's books.
    return static_cast<std::size_t>((key * 2654435769u) >> 7) & (slotCount - 1);
}

}  // namespace

bool SeenKeys::CheckAndAdd(std::string_view isbn13) {
    // A normalised ISBN has twelve leading digits, so the key is a number
    // below 10^9.
    std::uint32_t key = 0;
    for (const char c : isbn13.substr(3, 9)) {
        key = key * 10 + static_cast<std::uint32_t>(c - '0');
    }
    for (std::size_t at = SlotOf(key, m_slots.size());; at = (at + 1) & (m_slots.size() - 1)) {
        if (m_slots[at] == key) {
            return true;
        }
        if (m_slots[at] == kFree) {
            m_slots[at] = key;
            if (++m_count * 2 > m_slots.size()) {
                Grow();
            }
            return false;
        }
    }
}

void SeenKeys::Grow() {
    std::vector<std::uint32_t> old(m_slots.size() * 2, kFree);
    old.swap(m_slots);
    for (const std::uint32_t key : old) {
        if (key == kFree) {
            continue;
        }
        std::size_t at = SlotOf(key, m_slots.size());
        while (m_slots[at] != kFree) {
            at = (at + 1) & (m_slots.size() - 1);
        }
        m_slots[at] = key;
    }
}

}  // namespace verode::run
