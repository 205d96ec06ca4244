#include "http/connection_stream.h"

#include <algorithm>
#include <cstring>

namespace verode::service {

namespace {

// Beyond this an answer goes out in parts, so that a large one is not
// copied whole once more.
constexpr std::size_t kGatherBytes = 64 * 1024;

}  // namespace

ConnectionStream::ConnectionStream(ClientConnection& connection) : m_connection(connection) {}

bool ConnectionStream::is_readable() const {
    return m_position < m_connection.Buffer().size();
}

bool ConnectionStream::is_writable() const {
    return !m_failed;
}

ssize_t ConnectionStream::read(char* ptr, size_t size) {
    // A body that has not arrived with the head reads as its end: our
    // requests have none, and waiting for one would hold a worker.
    const std::string& buffer = m_connection.Buffer();
    const std::size_t count = std::min(size, buffer.size() - m_position);
    std::memcpy(ptr, buffer.data() + m_position, count);
    m_position += count;
    return static_cast<ssize_t>(count);
}

ssize_t ConnectionStream::write(const char* ptr, size_t size) {
    if (m_failed) {
        return -1;
    }
    m_pending.append(ptr, size);
    if (m_pending.size() >= kGatherBytes && !Flush()) {
        return -1;
    }
    return static_cast<ssize_t>(size);
}

bool ConnectionStream::Flush() {
    if (!m_failed && !m_pending.empty()) {
        m_lastSend = m_connection.Send(m_pending);
        m_failed = m_lastSend == SendState::Broken;
    }
    m_pending.clear();
    return !m_failed;
}

void ConnectionStream::get_remote_ip_and_port(std::string& ip, int& port) const {
    ip = m_connection.PeerAddress();
    port = m_connection.PeerPort();
}

void ConnectionStream::get_local_ip_and_port(std::string& ip, int& port) const {
    m_connection.LocalAddress(ip, port);
}

socket_t ConnectionStream::socket() const {
    return m_connection.Socket();
}

}  // namespace verode::service
