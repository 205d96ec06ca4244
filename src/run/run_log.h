#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "run/run_front_end.h"

namespace verode::run {

// The run's log of per-ISBN outcomes, held near its last 500 lines; the
// display mirrors every change.
class RunLog {
public:
    static constexpr std::size_t kCap = 500;

    explicit RunLog(RunDisplay& display) : m_display(display) {}

    void Clear() { m_count = 0; }
    // With a log of more than 500 lines, the oldest goes first.
    void AddCapped(std::string_view line);
    // Failed requests are logged without the cap, so each such line leaves
    // the log one line longer.
    void AddUncapped(std::string_view line);

private:
    RunDisplay& m_display;
    std::size_t m_count = 0;  // the lines themselves live in the display
};

}  // namespace verode::run
