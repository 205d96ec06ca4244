#pragma once

// At most so many log lines of one kind per interval, so that a flood of
// clients that fail the same way cannot fill the disk through the log. What
// is held back is counted, to be told in one line once its interval is over.

#include <chrono>
#include <cstddef>
#include <optional>

namespace verode::service {

class LogBudget {
public:
    using Time = std::chrono::steady_clock::time_point;

    LogBudget(std::size_t lines, std::chrono::milliseconds interval)
        : m_lines(lines), m_interval(interval) {}

    // Whether one more line may be written at `now`; one that may not is
    // counted. An interval begins with the first line after the last one
    // ended. Ask TakeHeldBack() first, so that a count is told before the
    // lines of the next interval.
    bool Take(Time now);
    // The lines held back in an interval that is over at `now`, each told
    // once; 0 when there are none, or the interval goes on. Time::max() ends
    // it whenever it began.
    std::size_t TakeHeldBack(Time now);

private:
    std::size_t m_lines;
    std::chrono::milliseconds m_interval;
    std::optional<Time> m_begun;
    std::size_t m_written = 0;
    std::size_t m_heldBack = 0;
};

}  // namespace verode::service
