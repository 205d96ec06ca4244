#include "run/disk_sync.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>

namespace verode::run {

DiskSync::DiskSync(int fd, SyncFunction sync) : m_fd(fd), m_syncFunction(sync) {
    // Signals are the run's business: a handler that cuts the files back must
    // run on the thread that writes them, never beside it.
    sigset_t all;
    sigset_t before;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &before);
    m_thread = std::thread([this] { Work(); });
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

DiskSync::~DiskSync() {
    Finish();
}

void DiskSync::Request() {
    {
        std::lock_guard lock(m_mutex);
        m_requested = true;
    }
    m_wake.notify_one();
}

int DiskSync::Finish() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    if (m_thread.joinable()) {
        m_thread.join();
    }
    return Error();
}

int DiskSync::Error() {
    std::lock_guard lock(m_mutex);
    return m_error;
}

void DiskSync::Work() {
    std::unique_lock lock(m_mutex);
    std::chrono::steady_clock::time_point lastSync;
    for (;;) {
        m_wake.wait(lock, [this] { return m_requested || m_stopping; });
        if (!m_requested) {
            return;
        }
        // One sync covers every line written before it: waiting out the gap
        // lets a fast run put many lines under one, and a disk busy with
        // syncs slows everything else on it. The last one is not held back.
        m_wake.wait_until(lock, lastSync + kLeastGap, [this] { return m_stopping; });
        lastSync = std::chrono::steady_clock::now();
        // Every request made up to here is covered by this one sync.
        m_requested = false;
        lock.unlock();
        // Devices and pipes cannot be synchronised; that is no failure.
        const int result = m_syncFunction(m_fd);
        const int error = result != 0 && errno != EINVAL && errno != EROFS ? errno : 0;
        lock.lock();
        if (error != 0 && m_error == 0) {
            m_error = error;
        }
    }
}

}  // namespace verode::run
