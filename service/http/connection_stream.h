#pragma once

// httplib reads a request and writes its answer through a Stream. This one
// reads only what the acceptor has already buffered, so parsing never waits
// on the client, and writes with a deadline.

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

private:
    ClientConnection& m_connection;
    SteadyTime m_writeDeadline;
    const std::atomic<bool>& m_stopping;
    std::size_t m_position = 0;
    bool m_failed = false;
};

}  // namespace verode::service
