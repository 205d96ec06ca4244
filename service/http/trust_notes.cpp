#include "http/trust_notes.h"

namespace verode::service {

namespace {

// Bounds the memory; past it the notes start afresh, which costs each pair
// in use one more write.
constexpr std::size_t kMaxNotes = 4096;

}  // namespace

TrustNotes::TrustNotes(std::int64_t renewAfter) : m_renewAfter(renewAfter) {}

std::string TrustNotes::KeyOf(const LoginPair& pair) {
    // The code's length first, so that no code/address split of the same
    // bytes names another pair.
    std::string key = std::to_string(pair.code.size()) + ":";
    key.append(pair.code);
    key.append(pair.address);
    return key;
}

bool TrustNotes::Due(const LoginPair& pair, std::int64_t now) {
    const std::string key = KeyOf(pair);
    const std::lock_guard lock(m_mutex);
    const auto it = m_notedAt.find(key);
    // A clock set back makes a note from the future: due as well.
    return it == m_notedAt.end() || now - it->second >= m_renewAfter || now < it->second;
}

void TrustNotes::Noted(const LoginPair& pair, std::int64_t now) {
    std::string key = KeyOf(pair);
    const std::lock_guard lock(m_mutex);
    if (m_notedAt.size() >= kMaxNotes && !m_notedAt.contains(key)) {
        m_notedAt.clear();
    }
    m_notedAt[std::move(key)] = now;
}

}  // namespace verode::service
