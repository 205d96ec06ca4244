#pragma once

// Copies an SQLite file's write-ahead log back into the file on a thread of
// its own, for a process whose writes all go through one connection that
// leaves this to it (wal_autocheckpoint off).
//
// Left to the writing connection, the copy runs inside the commit that
// crosses the log's limit, and with it a flush of the whole log to disk,
// while every other answer waits for the write lock. Here the bulk of it runs
// beside the writers; only when the log has grown past its limit is the
// write lock taken, for the few frames written since, so that the next write
// may start the log over instead of growing it.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace verode::service {

class Connection;

class WalCheckpointer {
public:
    // Throws StoreError when the file cannot be opened.
    //
    // Each pass that holds the writers costs them a millisecond or more: two
    // flushes to disk and whatever is left to copy. Under steady load a limit
    // of 1,000 frames (4 MB) took it about ten times a second, and those
    // milliseconds came to one answer in a hundred. At 8,000 (some 33 MB of
    // log on disk) it comes about once a second.
    WalCheckpointer(const std::string& path, int busyTimeoutMs, std::mutex& writeMutex,
                    std::chrono::milliseconds period = std::chrono::milliseconds(50),
                    int logLimitFrames = 8000);
    // Stops after one last checkpoint.
    ~WalCheckpointer();
    // From the writer, each time it was used: only then can there be
    // anything to copy, so an idle service does not wake for nothing.
    void NoteWrite() { m_written.store(true, std::memory_order_relaxed); }
    WalCheckpointer(const WalCheckpointer&) = delete;
    WalCheckpointer& operator=(const WalCheckpointer&) = delete;

private:
    void Run();
    // Whether the log has grown past its limit and not all of it is copied.
    bool CheckpointPassively();

    std::unique_ptr<Connection> m_connection;
    std::mutex& m_writeMutex;
    std::chrono::milliseconds m_period;
    int m_logLimitFrames;
    std::mutex m_stopMutex;
    std::condition_variable m_stopChanged;
    bool m_stop = false;
    std::atomic<bool> m_written = false;
    std::thread m_thread;
};

}  // namespace verode::service
