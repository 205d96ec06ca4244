#include "run/seen_keys.h"

namespace verode::run {

bool SeenKeys::CheckAndAdd(std::string_view isbn13) {
    // A normalised ISBN has twelve leading digits, so the key is a number
    // below 10^9 and fits in 32 bits.
    std::uint32_t key = 0;
    for (const char c : isbn13.substr(3, 9)) {
        key = key * 10 + static_cast<std::uint32_t>(c - '0');
    }
    return !m_keys.insert(key).second;
}

}  // namespace verode::run
