#pragma once

// httplib reads a request and writes its answer through a Stream. This one
// reads only what the acceptor has already buffered, so parsing never waits
// on the client, and writes only what the socket takes at once, leaving the
// rest to the connection (and the acceptor). httplib writes the head and the
// body of an answer apart; they are gathered and leave in one send on
// Flush(), so the client gets one packet and wakes once.

#include <httplib.h>

#include "http/client_connection.h"

namespace verode::service {

class ConnectionStream : public httplib::Stream {
public:
    explicit ConnectionStream(ClientConnection& connection);

    bool is_readable() const override;
    bool is_writable() const override;
    ssize_t read(char* ptr, size_t size) override;
    ssize_t write(const char* ptr, size_t size) override;
    void get_remote_ip_and_port(std::string& ip, int& port) const override;
    void get_local_ip_and_port(std::string& ip, int& port) const override;
    socket_t socket() const override;

    // Bytes of the connection's buffer that the request used.
    std::size_t Consumed() const { return m_position; }
    // Hands what was written to the connection, which sends what the socket
    // takes now; false when the connection is broken.
    bool Flush();
    // How the last send ended: whether output is left, and what it waits for.
    SendState LastSend() const { return m_lastSend; }

private:
    ClientConnection& m_connection;
    SendState m_lastSend = SendState::Done;
    std::size_t m_position = 0;
    std::string m_pending;
    bool m_failed = false;
};

}  // namespace verode::service
