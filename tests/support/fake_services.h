#pragma once

// Stand-ins for the two remote sources the tool talks to, each on its own
// loopback server: the catalogue service, answering from a script, and the
// national library OPAC, serving the hand-written fixture pages.

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "loopback_server.h"

namespace verode::test {

// One answer of a fake: the body, sent with `status`. Built implicitly from a
// body so that scripts read like the answers they stand for.
struct ScriptedAnswer {
    ScriptedAnswer(std::string body, int status = 200);
    ScriptedAnswer(const char* body);

    std::string body;  // raw bytes (GBK where the service sends text)
    int status = 200;
    std::string location;                // sent as a Location header when set
    std::chrono::milliseconds delay{0};  // waited before answering
    bool cutShort = false;               // announce more bytes than the body and close after it
};

// The catalogue service. Every request target is recorded in arrival order;
// the script may be changed between requests.
class FakeCatalogue {
public:
    FakeCatalogue();

    // The answer to `fun=isbn` for this normalised ISBN. An ISBN without one
    // is answered "[OK]": the service holds nothing for it.
    void AnswerIsbn(const std::string& isbn13, ScriptedAnswer answer);
    // The answer to `fun=ver`; "[OK]1.3" until changed.
    void AnswerVersion(ScriptedAnswer answer);
    // The answer to every `fun=login`. Until one is set, one account logs in:
    // "reader" with the password "s3cret", 30 downloads left.
    void AnswerLogin(ScriptedAnswer answer);

    std::string Host() const;  // "127.0.0.1:<port>"
    std::vector<std::string> Targets() const;

private:
    ScriptedAnswer AnswerFor(const httplib::Request& request) const;

    mutable std::mutex m_mutex;
    std::map<std::string, ScriptedAnswer> m_isbnAnswers;
    ScriptedAnswer m_version{"[OK]1.3"};
    std::optional<ScriptedAnswer> m_login;
    LoopbackServer m_server;
};

// The OPAC: serves the fixture page named for each request target exactly as
// the tool sends it, 404 for anything else.
class FakeOpac {
public:
    explicit FakeOpac(std::map<std::string, std::string> pages);

    std::string Host() const;
    std::vector<std::string> Targets() const;

private:
    const std::map<std::string, std::string> m_pages;
    LoopbackServer m_server;
};

// An OPAC whose every search claims `hits` hits (up to 2,147,483,647) and
// answers every MARC view with the one book of kBookFieldLinesUtf8, after
// `viewDelay`.
class ManyHitsOpac {
public:
    ManyHitsOpac(std::int32_t hits, std::chrono::milliseconds viewDelay = {});

    std::string Host() const;
    std::vector<std::string> Targets() const;

private:
    LoopbackServer m_server;
};

// The pages of an OPAC that holds one book, found under the ISBN as typed
// "978-7-5600-1234-5"; its MARC view gives kBookFieldLinesUtf8.
std::map<std::string, std::string> OneBookOpacPages();

}  // namespace verode::test
