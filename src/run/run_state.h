#pragma once

#include <cstdint>
#include <string>

namespace verode::run {

// Who is logged in to the catalogue service. Filled by a successful login;
// the run sends code and password with every request and lowers the
// allowance once for every ISBN the service answers with records.
struct LoginState {
    std::string code;      // GBK, at most 16 characters
    std::string password;  // GBK, at most 16 characters; never logged or shown
    std::int32_t remaining = 0;
    bool loggedIn = false;
};

// Set by the stop button (after confirmation) and by a ZERO answer; the run
// reads it at the top of every ISBN and the failure pause in every slice.
struct RunFlags {
    bool stopRequested = false;
    bool waiting = false;
};

}  // namespace verode::run
