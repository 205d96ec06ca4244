#include "run/pacer.h"

#include <algorithm>
#include <thread>

namespace verode::run {

namespace {

constexpr std::chrono::seconds kCapWindow{60};

}  // namespace

Pacer::Pacer(int minIntervalMs, int maxPerMinute, SteadyTime time)
    : m_minInterval(std::max(minIntervalMs, 0)),
      m_maxPerMinute(static_cast<std::size_t>(std::max(maxPerMinute, 0))),
      m_time(std::move(time)) {}

void Pacer::AwaitTurn() {
    const SteadyTime::Point now = m_time.now();
    SteadyTime::Point earliest = now;
    if (!m_starts.empty()) {
        earliest = std::max(earliest, m_lastEnd.value_or(m_starts.back()) + m_minInterval);
    }
    if (m_maxPerMinute > 0 && m_starts.size() >= m_maxPerMinute) {
        earliest = std::max(earliest, m_starts[m_starts.size() - m_maxPerMinute] + kCapWindow);
    }
    if (earliest > now) {
        // Rounded up: a wait cut short by a millisecond would break the interval.
        const auto wait = std::chrono::ceil<std::chrono::milliseconds>(earliest - now);
        if (m_time.sleep) {
            m_time.sleep(wait);
        } else {
            std::this_thread::sleep_for(wait);
        }
    }
    // A sleep that came back early still counts the request from its turn.
    m_starts.push_back(std::max(m_time.now(), earliest));
    m_lastEnd.reset();
    const std::size_t keep = std::max<std::size_t>(m_maxPerMinute, 1);
    while (m_starts.size() > keep) {
        m_starts.pop_front();
    }
}

void Pacer::Done() {
    m_lastEnd = std::max(m_time.now(), m_starts.empty() ? m_time.now() : m_starts.back());
}

}  // namespace verode::run
