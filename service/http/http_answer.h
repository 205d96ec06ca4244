#pragma once

// An answer's bytes: status line, headers in a fixed order, body. Every
// answer is plain text in GBK with its length; whether the connection stays
// open is said in every one.

#include <string>
#include <string_view>

namespace verode::service {

struct HttpAnswer {
    int status = 200;
    std::string body;
    // A HEAD request: the head of the answer only, and ranges announced.
    bool headOnly = false;
    // 405: the one method there is.
    bool allowsGet = false;
    // "Connection: close" instead of the Keep-Alive header.
    bool closes = false;
    // The Keep-Alive header's value, "timeout=T, max=N".
    std::string keepAlive;
    // A "100 Continue" goes before the answer, for a client that waits for
    // one before its body.
    bool continueFirst = false;
};

std::string_view StatusText(int status);
std::string AnswerText(const HttpAnswer& answer);

}  // namespace verode::service
