/*
 * Drops the display's oldest line before adding when over 500 are counted, so capped lines alone
 * settle at 501.
 */
#include "run/run_log.h"

namespace verode::run {

void RunLog::AddCapped(std::string_view line) {
    if (m_count > kCap) {
        --m_count;
        m_display.RemoveFirstLogLine();
    }
    AddUncapped(line);
}

void RunLog::AddUncapped(std::string_view line) {
    m_display.AppendLogLine(line);
    ++m_count;
}

}  // namespace verode::run
