#pragma once

// Requests whose head is complete, waiting for a worker. Bounded, so that a
// burst is refused at once instead of being answered after the client has
// given up.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>

#include "http/client_connection.h"

namespace verode::service {

class RequestQueue {
public:
    explicit RequestQueue(std::size_t capacity) : m_capacity(capacity) {}

    // Gives the connection back when the queue is full or closed.
    std::unique_ptr<ClientConnection> Push(std::unique_ptr<ClientConnection> connection);
    // Waits for the next request; nullptr once the queue is closed.
    std::unique_ptr<ClientConnection> Pop();
    // Wakes every waiting worker and drops what was still queued.
    void Close();

private:
    std::size_t m_capacity;
    std::mutex m_mutex;
    std::condition_variable m_ready;
    std::deque<std::unique_ptr<ClientConnection>> m_waiting;
    bool m_closed = false;
};

}  // namespace verode::service
