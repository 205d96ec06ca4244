#pragma once

// When this process last told the store that an account's right password
// came from a client address. The store keeps such a pair trusted for a
// while from then; a client served from a remembered password tells it again
// only once the note is getting old, not with every answer.

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

#include "store/catalogue_store.h"

namespace verode::service {

class TrustNotes {
public:
    // `renewAfter`: seconds after which a pair's note is due again.
    explicit TrustNotes(std::int64_t renewAfter);

    // Whether the pair's right password should be noted in the store at `now`.
    bool Due(const LoginPair& pair, std::int64_t now);
    void Noted(const LoginPair& pair, std::int64_t now);

private:
    static std::string KeyOf(const LoginPair& pair);

    std::int64_t m_renewAfter;
    std::mutex m_mutex;
    std::unordered_map<std::string, std::int64_t> m_notedAt;  // under m_mutex
};

}  // namespace verode::service
