#include "store/password_hash.h"

#include <crypt.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <cstring>
#include <memory>

namespace verode::service {

namespace {

// Bounds the memory of the verified-password table; past it the table starts
// afresh, which costs each account one more slow hash.
constexpr size_t kMaxRemembered = 4096;

bool SameBytes(std::string_view a, std::string_view b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

// crypt_r takes C strings; a password with a NUL byte cannot be what was
// stored, since stored passwords come from text.
bool HasNul(std::string_view s) {
    return s.find('\0') != std::string_view::npos;
}

}  // namespace

std::optional<std::string> HashPassword(std::string_view password, int cost) {
    if (cost < 1 || cost > 11 || HasNul(password)) {
        return std::nullopt;
    }
    char setting[CRYPT_GENSALT_OUTPUT_SIZE];
    if (crypt_gensalt_rn("$y$", static_cast<unsigned long>(cost), nullptr, 0, setting,
                         sizeof setting) == nullptr) {
        return std::nullopt;
    }
    auto data = std::make_unique<crypt_data>();
    const std::string phrase(password);
    const char* hash = crypt_r(phrase.c_str(), setting, data.get());
    // A failed crypt_r gives NULL or a text starting with "*".
    if (hash == nullptr || hash[0] != '$') {
        return std::nullopt;
    }
    std::string result(hash);
    std::memset(data.get(), 0, sizeof(crypt_data));
    return result;
}

bool VerifyPassword(std::string_view password, std::string_view storedHash) {
    if (HasNul(password) || HasNul(storedHash) || storedHash.empty() || storedHash[0] != '$') {
        return false;
    }
    auto data = std::make_unique<crypt_data>();
    const std::string phrase(password);
    const std::string setting(storedHash);
    const char* hash = crypt_r(phrase.c_str(), setting.c_str(), data.get());
    const bool same = hash != nullptr && hash[0] == '$' && SameBytes(hash, storedHash);
    std::memset(data.get(), 0, sizeof(crypt_data));
    return same;
}

PasswordChecker::PasswordChecker() : m_key(32, '\0') {
    if (RAND_bytes(reinterpret_cast<unsigned char*>(m_key.data()),
                   static_cast<int>(m_key.size())) != 1) {
        // Without a key nothing is remembered: every check takes the slow path.
        m_key.clear();
    }
}

PasswordChecker::~PasswordChecker() {
    OPENSSL_cleanse(m_key.data(), m_key.size());
}

std::string PasswordChecker::Digest(std::string_view code, std::string_view password) const {
    // The code's length goes first so that no code/password split of the same
    // bytes gives the same message.
    std::string message = std::to_string(code.size()) + ":";
    message.append(code);
    message.append(password);
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int outLength = 0;
    if (HMAC(EVP_sha256(), m_key.data(), static_cast<int>(m_key.size()),
             reinterpret_cast<const unsigned char*>(message.data()), message.size(), out,
             &outLength) == nullptr) {
        return {};
    }
    OPENSSL_cleanse(message.data(), message.size());
    return std::string(reinterpret_cast<const char*>(out), outLength);
}

bool PasswordChecker::Remembered(std::string_view code, std::string_view password,
                                 std::string_view storedHash) {
    return !m_key.empty() && RememberedDigest(code, Digest(code, password), storedHash);
}

bool PasswordChecker::RememberedDigest(std::string_view code, const std::string& digest,
                                       std::string_view storedHash) {
    if (digest.empty()) {
        return false;
    }
    const std::lock_guard lock(m_mutex);
    const auto it = m_verified.find(std::string(code));
    // Only a match is taken from memory: a wrong password always pays for
    // the slow hash, so guessing stays as slow as the stored hash makes it.
    return it != m_verified.end() && it->second.storedHash == storedHash &&
           SameBytes(it->second.digest, digest);
}

bool PasswordChecker::Check(std::string_view code, std::string_view password,
                            std::string_view storedHash) {
    const std::string digest = m_key.empty() ? std::string() : Digest(code, password);
    if (RememberedDigest(code, digest, storedHash)) {
        return true;
    }
    ++m_slowHashes;
    if (!VerifyPassword(password, storedHash)) {
        return false;
    }
    if (!digest.empty()) {
        const std::lock_guard lock(m_mutex);
        if (m_verified.size() >= kMaxRemembered) {
            m_verified.clear();
        }
        m_verified[std::string(code)] = Verified{std::string(storedHash), digest};
    }
    return true;
}

}  // namespace verode::service
