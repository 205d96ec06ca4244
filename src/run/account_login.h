#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "net/page_fetch.h"

namespace verode::run {

enum class LoginFocus { Unchanged, Code, Password };

// What one login attempt came to, in the words the user is shown (GBK).
struct LoginAttempt {
    bool accepted = false;
    std::string message;  // why not, when not accepted
    LoginFocus focus = LoginFocus::Unchanged;
    // Accepted: the account lines' values and the credentials as sent.
    std::string name;
    std::string date;
    std::int32_t remaining = 0;
    std::string code;
    std::string password;
};

// Sends the login request with the typed code and password, trimmed, and
// reads the service's answer. An allowance that is no integer refuses the
// login with a message that names what the service sent; a request refused
// for the service's certificate says so, when `trouble` heard the fetcher.
LoginAttempt AttemptLogin(const net::PageFetcher& fetcher, std::string_view serviceBaseAddress,
                          std::string_view typedCode, std::string_view typedPassword,
                          const net::FetchTrouble* trouble = nullptr);

// Why the last request `trouble` heard of failed, when that is a cause the
// user can mend (a certificate the tool does not trust); GBK, else empty.
std::string MendableCause(const net::FetchTrouble* trouble);

// The account lines shown while logged in, prefix and value.
std::string AccountNameLine(std::string_view name);
std::string AccountAllowanceLine(std::int32_t remaining);
std::string AccountDateLine(std::string_view date);

}  // namespace verode::run
