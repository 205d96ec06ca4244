#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <vector>

#include "fake_services.h"
#include "fake_source_context.h"
#include "loopback_server.h"
#include "opac_fixtures.h"
#include "run/run_services.h"

namespace verode::run {
namespace {

using Clock = std::chrono::steady_clock;

// The OPAC of one book, noting when each request arrives.
class TimedOpac {
public:
    TimedOpac()
        : m_pages(test::OneBookOpacPages()),
          m_server([this](const httplib::Request& request, httplib::Response& response) {
              {
                  const std::lock_guard lock(m_mutex);
                  m_arrivals.push_back(Clock::now());
              }
              const auto it = m_pages.find(request.target);
              if (it == m_pages.end()) {
                  response.status = 404;
                  return;
              }
              response.set_content(test::ReadOpacFixture(it->second, m_server.Origin()),
                                   "text/html; charset=utf-8");
          }) {}

    std::string Origin() const { return m_server.Origin(); }
    std::vector<Clock::time_point> Arrivals() const {
        const std::lock_guard lock(m_mutex);
        return m_arrivals;
    }

private:
    const std::map<std::string, std::string> m_pages;
    mutable std::mutex m_mutex;
    std::vector<Clock::time_point> m_arrivals;
    test::LoopbackServer m_server;
};

TEST(OpacPacing, KeepsTheIntervalBetweenEveryRequestToARealServer) {
    constexpr auto kInterval = std::chrono::milliseconds(300);
    TimedOpac opac;
    Settings settings;
    settings.httpConnectTimeoutMs = 5000;
    settings.httpTotalTimeoutMs = 10'000;
    SourceSettings source = OpacSourceSettings();
    source.minIntervalMs = static_cast<int>(kInterval.count());
    settings.sources = {source};
    RunServices services =
        MakeRunServices(settings, net::MakePageFetcher(settings), marc::SystemLocalTime, "1.3");
    services.opacHost = opac.Origin();
    const LoginState login;
    const auto sources = MakeRecordSources(services, login);
    ASSERT_EQ(sources.size(), 2u);

    FakeContext context;
    for (int i = 0; i < 2; ++i) {
        const SourceAnswer answer =
            sources[1]->RecordsFor(IsbnQuery{"978-7-5600-1234-5", "9787560012345"}, context);
        EXPECT_EQ(answer.records.size(), 1u);
    }

    // Entry page, search and the hit's MARC view, twice. A request arrives
    // after it started and the interval runs from the previous one's end, so
    // the arrivals are at least the interval apart however loaded the
    // machine; without pacing, loopback requests come a millisecond apart.
    const std::vector<Clock::time_point> arrivals = opac.Arrivals();
    ASSERT_EQ(arrivals.size(), 6u);
    for (std::size_t i = 1; i < arrivals.size(); ++i) {
        EXPECT_GE(arrivals[i] - arrivals[i - 1], kInterval)
            << "between requests " << i << " and " << i + 1;
    }
}

}  // namespace
}  // namespace verode::run
