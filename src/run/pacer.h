#pragma once

// Politeness towards a source's host: a public catalogue asked without pauses
// blocks the asking address, for minutes or hours.

#include <chrono>
#include <deque>
#include <functional>
#include <optional>

namespace verode::run {

// The run's steady time and its way of waiting, lent to whatever paces or
// rests a source, so that tests can drive them without waiting.
struct SteadyTime {
    using Point = std::chrono::steady_clock::time_point;

    std::function<Point()> now = [] { return std::chrono::steady_clock::now(); };
    std::function<void(std::chrono::milliseconds)> sleep;  // empty: the thread sleeps
};

class Pacer {
public:
    // At least `minIntervalMs` from the end of one request (its start, until
    // it is told done) to the start of the next, and at most `maxPerMinute`
    // (0: no cap) starting in any 60 seconds.
    Pacer(int minIntervalMs, int maxPerMinute, SteadyTime time);

    // Waits until the next request may go, and counts it as gone.
    void AwaitTurn();
    // The request of the last turn is over: a host slow to answer gets the
    // whole interval after its answer.
    void Done();

private:
    std::chrono::milliseconds m_minInterval;
    std::size_t m_maxPerMinute;
    SteadyTime m_time;
    // The starts of the latest requests: the last one, or as many as the cap.
    std::deque<SteadyTime::Point> m_starts;
    std::optional<SteadyTime::Point> m_lastEnd;
};

}  // namespace verode::run
