#pragma once

// Account passwords are kept only as salted yescrypt hashes. The client sends
// the password with every isbn request, so the server remembers, per account
// and in memory only, a keyed digest of a password it has already verified
// against the stored hash; a run of thousands of requests then costs one slow
// hash instead of thousands.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace verode::service {

// yescrypt's own cost scale: 1 (fast, for tests) to 11; 5 is the library's
// default and about 60 ms on an ordinary machine.
inline constexpr int kDefaultHashCost = 5;

// A "$y$..." hash with a fresh random salt; nothing when the cost is out of
// range or the system offers no random bytes.
std::optional<std::string> HashPassword(std::string_view password, int cost);

// Whether `password` hashes to `storedHash`, compared in constant time.
bool VerifyPassword(std::string_view password, std::string_view storedHash);

class PasswordChecker {
public:
    PasswordChecker();
    ~PasswordChecker();
    PasswordChecker(const PasswordChecker&) = delete;
    PasswordChecker& operator=(const PasswordChecker&) = delete;

    // VerifyPassword, answered from memory when the same code and password
    // were verified against this same stored hash before. A changed hash (a
    // new password) forgets the remembered one.
    bool Check(std::string_view code, std::string_view password, std::string_view storedHash);

    // Whether Check() would answer true from memory alone, without the slow
    // hash; false says nothing about the password.
    bool Remembered(std::string_view code, std::string_view password, std::string_view storedHash);

    // How many slow hashes Check() has computed: what guessing has cost.
    std::int64_t SlowHashes() const { return m_slowHashes; }

private:
    bool RememberedDigest(std::string_view code, const std::string& digest,
                          std::string_view storedHash);
    std::string Digest(std::string_view code, std::string_view password) const;

    struct Verified {
        std::string storedHash;
        std::string digest;
    };

    std::string m_key;  // random per process, so the digests mean nothing elsewhere
    std::atomic<std::int64_t> m_slowHashes = 0;
    std::mutex m_mutex;
    std::unordered_map<std::string, Verified> m_verified;  // by user code
};

}  // namespace verode::service
