#include "http/request_head.h"

#include <algorithm>

namespace verode::service {

HeadScan RequestHeadScanner::Scan(std::string_view buffered) {
    const std::size_t end = std::min(buffered.size(), m_limits.maxBytes);
    for (; m_scanned < end; ++m_scanned) {
        if (buffered[m_scanned] != '\n') {
            continue;
        }
        // A line that holds nothing but its end (CR LF, or a bare LF) ends
        // the head, unless it is the very first: then there is no request line.
        const std::size_t lineStart =
            m_scanned > 0 && buffered[m_scanned - 1] == '\r' ? m_scanned - 1 : m_scanned;
        if (m_lines > 0 && lineStart > 0 && buffered[lineStart - 1] == '\n') {
            return HeadScan{HeadState::Complete, m_scanned + 1};
        }
        ++m_lines;
        if (m_lines > m_limits.maxLines) {
            return HeadScan{HeadState::TooLarge, 0};
        }
    }
    if (buffered.size() >= m_limits.maxBytes) {
        return HeadScan{m_lines == 0 ? HeadState::UriTooLong : HeadState::TooLarge, 0};
    }
    return HeadScan{};
}

}  // namespace verode::service
