/*
 * Hands connections from the acceptor to the workers, oldest first; one mutex guards the deque and
 * the closed flag, which is never cleared.
 */
#include "http/request_queue.h"

namespace verode::service {

std::unique_ptr<ClientConnection> RequestQueue::Push(std::unique_ptr<ClientConnection> connection) {
    {
        const std::lock_guard lock(m_mutex);
        if (m_closed || m_waiting.size() >= m_capacity) {
            return connection;
        }
        m_waiting.push_back(std::move(connection));
    }
    m_ready.notify_one();
    return nullptr;
}

std::unique_ptr<ClientConnection> RequestQueue::Pop() {
    std::unique_lock lock(m_mutex);
    m_ready.wait(lock, [this] { return m_closed || !m_waiting.empty(); });
    // Checked before front(): Close has emptied the deque, and a wake-up may mean just that.
    if (m_closed) {
        return nullptr;
    }
    auto connection = std::move(m_waiting.front());
    m_waiting.pop_front();
    return connection;
}

void RequestQueue::Close() {
    // Outlives the lock, so the dropped connections are destroyed only after the mutex is released
    // and the workers are notified.
    std::deque<std::unique_ptr<ClientConnection>> dropped;
    {
        const std::lock_guard lock(m_mutex);
        m_closed = true;
        dropped.swap(m_waiting);
    }
    m_ready.notify_all();
}

}  // namespace verode::service
