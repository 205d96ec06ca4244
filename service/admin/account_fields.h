#pragma once

// What an account's code, password and name may be. The administrator types
// them in UTF-8; they are kept in GBK, the bytes that the client sends and
// shows. Each rule follows from how the client handles the field: it trims
// code and password and allows 16 characters in each, and it cuts the login
// answer at "|".

#include <optional>
#include <string>
#include <string_view>

namespace verode::service {

inline constexpr size_t kMaxCodeCharacters = 16;
inline constexpr size_t kMaxPasswordCharacters = 16;
inline constexpr size_t kMaxNameCharacters = 40;

struct FieldCheck {
    std::string gbk;    // the field in GBK when it is acceptable
    std::string error;  // why not, in UTF-8; empty when acceptable
    explicit operator bool() const { return error.empty(); }
};

FieldCheck CheckAccountCode(std::string_view utf8);
FieldCheck CheckPassword(std::string_view utf8);
FieldCheck CheckAccountName(std::string_view utf8);

// Characters of a GBK text: a byte of 0x81 or more starts a two-byte one.
size_t GbkCharacterCount(std::string_view gbk);

}  // namespace verode::service
