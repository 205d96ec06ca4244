/*
 * Builds the whole answer as one string: an optional interim 100, the status line, the headers, a
 * blank line and the body. AnswerText() takes the flags as they are and checks none against
 * another, so a caller that leaves `closes` false must also fill `keepAlive`, or that header goes
 * out without a value.
 */
#include "http/http_answer.h"

namespace verode::service {

namespace {

// Only a label: the body is appended unconverted, so it must hold GBK bytes already.
constexpr std::string_view kContentType = "text/plain; charset=GBK";

}  // namespace

std::string_view StatusText(int status) {
    switch (status) {
        case 100:
            return "Continue";
        case 200:
            return "OK";
        case 400:
            return "Bad Request";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 416:
            return "Range Not Satisfiable";
        case 503:
            return "Service Unavailable";
        default:
            return "Internal Server Error";
    }
}

std::string AnswerText(const HttpAnswer& answer) {
    std::string text;
    text.reserve(160 + answer.body.size());
    if (answer.continueFirst) {
        text += "HTTP/1.1 100 Continue\r\n\r\n";
    }
    text += "HTTP/1.1 ";
    text += std::to_string(answer.status);
    text += ' ';
    text += StatusText(answer.status);
    text += "\r\n";
    // In the order of their names, as clients have always seen them.
    if (answer.headOnly) {
        text += "Accept-Ranges: bytes\r\n";
    }
    if (answer.allowsGet) {
        text += "Allow: GET\r\n";
    }
    if (answer.closes) {
        text += "Connection: close\r\n";
    }
    // A HEAD answer still gives the length of the body it leaves out.
    text += "Content-Length: ";
    text += std::to_string(answer.body.size());
    text += "\r\nContent-Type: ";
    text += kContentType;
    text += "\r\n";
    if (!answer.closes) {
        text += "Keep-Alive: ";
        text += answer.keepAlive;
        text += "\r\n";
    }
    text += "\r\n";
    if (!answer.headOnly) {
        text += answer.body;
    }
    return text;
}

}  // namespace verode::service
