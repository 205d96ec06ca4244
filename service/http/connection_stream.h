#pragma once

// httplib reads a request and writes its answer through a Stream. This one
// reads only what the acceptor has already buffered, so parsing never waits
// on the client, and writes with a deadline. httplib writes the head and the
// body of an answer apart; they are gathered and leave in one send on
// Flush(), so the client gets one packet and wakes once.

#include <httplib.h>

#include <atomic>
#include <chrono>

#include "http/client_connection.h"

namespace verode::service {

class ConnectionStream : public httplib::Stream {
public:
    ConnectionStream(ClientConnection& connection, std::chrono::milliseconds writeTimeout,
                     const std::atomic<bool>& stopping);

    bool is_readable() const override;
    bool is_writable() const override;
    ssize_t read(char* ptr, size_t size) override;
    ssize_t write(const char* ptr, size_t size) override;
    void get_remote_ip_and_port(std::string& ip, int& port) const override;
    void get_local_ip_and_port(std::string& ip, int& port) const override;
    socket_t socket() const override;

    // Bytes of the connection's buffer that the request used.
    std::size_t Consumed() const { return m_position; }
    // Sends what was written; false when the client did not take all of it
    // in time.
    bool Flush();

private:
    ClientConnection& m_connection;
    SteadyTime m_writeDeadline;
    const std::atomic<bool>& m_stopping;
    std::size_t m_position = 0;
    std::string m_pending;
    bool m_failed = false;
};

}  // namespace verode::service
