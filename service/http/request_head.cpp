#include "http/request_head.h"

#include <algorithm>

#include "text/byte_string.h"

namespace verode::service {

namespace {

// `name` as a header's name, in any case and with blanks around it.
bool NamesHeader(std::string_view name, std::string_view header) {
    return text::equalsIgnoringAsciiCase(text::trimView(name), header);
}

// Whether a header line (without its CR LF) says that a body follows.
bool AnnouncesBody(std::string_view line) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
        return false;
    }
    const std::string_view name = line.substr(0, colon);
    if (NamesHeader(name, "transfer-encoding")) {
        return true;
    }
    if (!NamesHeader(name, "content-length")) {
        return false;
    }
    // Only a length of nothing but zeros is no body; a length the parser
    // might read otherwise counts as one.
    const std::string_view digits = text::trimView(line.substr(colon + 1));
    return digits.empty() || digits.find_first_not_of('0') != std::string_view::npos;
}

}  // namespace

HeadScan RequestHeadScanner::Scan(std::string_view buffered) {
    const std::size_t end = std::min(buffered.size(), m_limits.maxBytes);
    for (; m_scanned < end; ++m_scanned) {
        // A line that has reached its limit without its LF is too long,
        // whatever comes next: checked at every byte, so that a head
        // scanned at once and one that trickles in end the same way.
        if (m_lines == 0 && m_scanned >= m_limits.maxRequestLine) {
            return HeadScan{HeadState::UriTooLong, 0};
        }
        if (m_lines > 0 && m_scanned - m_lineStart >= m_limits.maxHeaderLine) {
            return HeadScan{HeadState::TooLarge, 0};
        }
        if (buffered[m_scanned] != '\n') {
            continue;
        }
        if (m_scanned == 0 || buffered[m_scanned - 1] != '\r') {
            return HeadScan{HeadState::Malformed, 0};
        }
        if (m_lines == 0 && m_scanned + 1 > m_limits.maxRequestLine) {
            return HeadScan{HeadState::UriTooLong, 0};
        }
        // A line that holds nothing but its CR LF ends the head, unless it is
        // the very first: then there is no request line.
        const std::size_t lineStart = m_scanned - 1;
        if (m_lines > 0 && lineStart == m_lineStart) {
            return HeadScan{HeadState::Complete, m_scanned + 1, m_announcesBody};
        }
        if (m_lines > 0 && m_scanned + 1 - m_lineStart > m_limits.maxHeaderLine) {
            return HeadScan{HeadState::TooLarge, 0};
        }
        if (m_lines > 0 && AnnouncesBody(buffered.substr(m_lineStart, lineStart - m_lineStart))) {
            m_announcesBody = true;
        }
        m_lineStart = m_scanned + 1;
        ++m_lines;
        if (m_lines > m_limits.maxLines) {
            return HeadScan{HeadState::TooLarge, 0};
        }
    }
    // A line whose LF has not come by its limit can only end beyond it.
    if (m_lines == 0 && m_scanned >= m_limits.maxRequestLine) {
        return HeadScan{HeadState::UriTooLong, 0};
    }
    if (m_lines > 0 && m_scanned - m_lineStart >= m_limits.maxHeaderLine) {
        return HeadScan{HeadState::TooLarge, 0};
    }
    if (buffered.size() >= m_limits.maxBytes) {
        return HeadScan{m_lines == 0 ? HeadState::UriTooLong : HeadState::TooLarge, 0};
    }
    return HeadScan{};
}

}  // namespace verode::service
