#include "fake_services.h"

#include <thread>
#include <utility>

#include "opac_fixtures.h"

namespace verode::test {

ScriptedAnswer::ScriptedAnswer(std::string body, int status)
    : body(std::move(body)), status(status) {}

ScriptedAnswer::ScriptedAnswer(const char* body) : body(body) {}

FakeCatalogue::FakeCatalogue()
    : m_server([this](const httplib::Request& request, httplib::Response& response) {
          const ScriptedAnswer answer = AnswerFor(request);
          std::this_thread::sleep_for(answer.delay);
          response.status = answer.status;
          if (!answer.location.empty()) {
              response.set_header("Location", answer.location);
          }
          if (!answer.cutShort) {
              response.set_content(answer.body, "text/plain");
              return;
          }
          response.set_content_provider(
              answer.body.size() + 100, "text/plain",
              [body = answer.body](std::size_t, std::size_t, httplib::DataSink& sink) {
                  sink.write(body.data(), body.size());
                  return false;  // closes the connection with the rest still owed
              });
      }) {}

ScriptedAnswer FakeCatalogue::AnswerFor(const httplib::Request& request) const {
    const std::lock_guard lock(m_mutex);
    const std::string fun = request.get_param_value("fun");
    if (fun == "ver") {
        return m_version;
    }
    if (fun == "isbn") {
        const auto it = m_isbnAnswers.find(request.get_param_value("isbn"));
        return it == m_isbnAnswers.end() ? ScriptedAnswer("[OK]") : it->second;
    }
    if (fun == "login") {
        if (m_login) {
            return *m_login;
        }
        if (request.get_param_value("code") != "reader") {
            return "[OK]CODE";
        }
        return request.get_param_value("pass") != "s3cret" ? "[OK]PASS"
                                                           : "[OK]30|Reader|2027-12-31";
    }
    return "[OK]";
}

void FakeCatalogue::AnswerIsbn(const std::string& isbn13, ScriptedAnswer answer) {
    const std::lock_guard lock(m_mutex);
    m_isbnAnswers.insert_or_assign(isbn13, std::move(answer));
}

void FakeCatalogue::AnswerVersion(ScriptedAnswer answer) {
    const std::lock_guard lock(m_mutex);
    m_version = std::move(answer);
}

void FakeCatalogue::AnswerLogin(ScriptedAnswer answer) {
    const std::lock_guard lock(m_mutex);
    m_login = std::move(answer);
}

std::string FakeCatalogue::Host() const {
    return "127.0.0.1:" + std::to_string(m_server.Port());
}

std::vector<std::string> FakeCatalogue::Targets() const {
    return m_server.Targets();
}

FakeOpac::FakeOpac(std::map<std::string, std::string> pages)
    : m_pages(std::move(pages)),
      m_server([this](const httplib::Request& request, httplib::Response& response) {
          const auto it = m_pages.find(request.target);
          if (it == m_pages.end()) {
              response.status = 404;
              return;
          }
          response.set_content(ReadOpacFixture(it->second, m_server.Origin()),
                               "text/html; charset=utf-8");
      }) {}

std::string FakeOpac::Host() const {
    return "127.0.0.1:" + std::to_string(m_server.Port());
}

std::vector<std::string> FakeOpac::Targets() const {
    return m_server.Targets();
}

ManyHitsOpac::ManyHitsOpac(std::int32_t hits, std::chrono::milliseconds viewDelay)
    : m_server(
          [this, hits, viewDelay](const httplib::Request& request, httplib::Response& response) {
              const std::string& target = request.target;
              std::string page;
              if (target == "/F") {
                  page = ReadOpacFixture("entry.html", m_server.Origin());
              } else if (target.find("func=find-m") != std::string::npos) {
                  // The count sits in the 11 bytes after the hit-count marker.
                  page = ReadOpacFixture("search_set_number.html", m_server.Origin());
                  const std::string three = "         3 ";
                  std::string claimed = std::to_string(hits) + " ";
                  claimed.insert(0, three.size() - claimed.size(), ' ');
                  page.replace(page.find(three), three.size(), claimed);
              } else {
                  std::this_thread::sleep_for(viewDelay);
                  page = ReadOpacFixture("marc_view_book.html", m_server.Origin());
              }
              response.set_content(page, "text/html; charset=utf-8");
          }) {}

std::string ManyHitsOpac::Host() const {
    return "127.0.0.1:" + std::to_string(m_server.Port());
}

std::vector<std::string> ManyHitsOpac::Targets() const {
    return m_server.Targets();
}

std::map<std::string, std::string> OneBookOpacPages() {
    const std::string session = "/F/SESSION-12345";
    return {{"/F", "entry.html"},
            {session + "?func=find-m&request=978-7-5600-1234-5&format=000&adjacent=Y"
                       "&find_base=NLC01&find_code=ISB",
             "search_onclick.html"},
            {session + "?func=full-set-set&set_number=004712&set_entry=000001&format=001",
             "marc_view_book.html"}};
}

}  // namespace verode::test
