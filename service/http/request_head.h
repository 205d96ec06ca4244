#pragma once

// Where a request head ends in the bytes received so far, and whether it stays
// within what one request may cost. The server reads every head itself before
// a worker sees it, so a client that sends slowly, or sends a flood of header
// lines, costs a buffer of bounded size and no worker.

#include <cstddef>
#include <string_view>

namespace verode::service {

struct HeadLimits {
    std::size_t maxBytes = 16 * 1024;  // request line and headers, blank line included
    std::size_t maxLines = 100;        // request line and header lines
    // The request line with its CR LF.
    std::size_t maxRequestLine = 8192;
    // A header line with its CR LF.
    std::size_t maxHeaderLine = 8192;
};

enum class HeadState {
    Incomplete,
    Complete,    // `length` bytes make the head, up to and including its blank line
    TooLarge,    // 431: too many header lines or bytes, or a header line too long
    UriTooLong,  // 414: the request line is longer than its limit, or fills the allowance
    // 400: a line ends in a bare LF. Lines end at CR LF only (http_request.h),
    // and a head that ended elsewhere here would be read on past its end.
    Malformed,
};

struct HeadScan {
    HeadState state = HeadState::Incomplete;
    std::size_t length = 0;
    // Complete, with a Content-Length other than 0 or any Transfer-Encoding.
    // No body is read: its bytes would be taken for the next request, so the
    // connection must end with the answer.
    bool announcesBody = false;
};

// Scans incrementally: each call looks only at the bytes added since the
// last one, so a head that trickles in byte by byte costs linear time.
class RequestHeadScanner {
public:
    explicit RequestHeadScanner(HeadLimits limits = {}) : m_limits(limits) {}

    // `buffered` holds the bytes of the previous call and any added after them.
    HeadScan Scan(std::string_view buffered);
    // For the next request on the same connection.
    void Reset() {
        m_scanned = 0;
        m_lines = 0;
        m_lineStart = 0;
        m_announcesBody = false;
    }

private:
    HeadLimits m_limits;
    std::size_t m_scanned = 0;
    std::size_t m_lines = 0;
    std::size_t m_lineStart = 0;  // of the line being scanned
    bool m_announcesBody = false;
};

}  // namespace verode::service
