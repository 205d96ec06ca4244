#include "store/wal_checkpointer.h"

#include <sqlite3.h>

#include "store/sqlite_connection.h"

namespace verode::service {

WalCheckpointer::WalCheckpointer(const std::string& path, int busyTimeoutMs, std::mutex& writeMutex,
                                 std::chrono::milliseconds period, int logLimitFrames)
    : m_connection(std::make_unique<Connection>(path, false, busyTimeoutMs)),
      m_writeMutex(writeMutex),
      m_period(period),
      m_logLimitFrames(logLimitFrames),
      m_thread([this] { Run(); }) {}

WalCheckpointer::~WalCheckpointer() {
    {
        const std::lock_guard lock(m_stopMutex);
        m_stop = true;
    }
    m_stopChanged.notify_one();
    m_thread.join();
}

void WalCheckpointer::Run() {
    std::unique_lock stopLock(m_stopMutex);
    bool stopping = false;
    while (!stopping) {
        stopping = m_stopChanged.wait_for(stopLock, m_period, [this] { return m_stop; });
        if (!m_written.exchange(false, std::memory_order_relaxed) && !stopping) {
            continue;
        }
        stopLock.unlock();
        if (CheckpointPassively() || stopping) {
            // With the writers held, the frames they added during the copy
            // are the only ones left: a short copy, after which the log may
            // start over.
            const std::lock_guard writers(m_writeMutex);
            CheckpointPassively();
        }
        stopLock.lock();
    }
}

bool WalCheckpointer::CheckpointPassively() {
    int logFrames = 0;
    int copiedFrames = 0;
    // A passive checkpoint never waits: pages a reader still needs are left
    // for the next one, and a failure (a full disk, say) leaves the log as it
    // was, to be copied later.
    const int rc = sqlite3_wal_checkpoint_v2(m_connection->Handle(), nullptr,
                                             SQLITE_CHECKPOINT_PASSIVE, &logFrames, &copiedFrames);
    return rc == SQLITE_OK && logFrames >= m_logLimitFrames;
}

}  // namespace verode::service
