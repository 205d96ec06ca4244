/*
 * Take() opens an interval and counts within it; TakeHeldBack() closes it once over and hands out
 * the count.
 */
#include "http/log_budget.h"

namespace verode::service {

bool LogBudget::Take(Time now) {
    // `m_heldBack` is not reset here: an untold count carries over.
    if (!m_begun || now - *m_begun >= m_interval) {
        m_begun = now;
        m_written = 0;
    }
    if (m_written < m_lines) {
        ++m_written;
        return true;
    }
    ++m_heldBack;
    return false;
}

std::size_t LogBudget::TakeHeldBack(Time now) {
    if (m_heldBack == 0 || !m_begun || (now != Time::max() && now - *m_begun < m_interval)) {
        return 0;
    }
    const std::size_t heldBack = m_heldBack;
    m_heldBack = 0;
    m_begun.reset();
    return heldBack;
}

}  // namespace verode::service
