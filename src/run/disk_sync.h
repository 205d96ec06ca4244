#pragma once

// Puts a file's written bytes on the disk from a thread of its own. A sync
// takes milliseconds on a real disk, many times what a request to a nearby
// service takes; the run hands its bytes to the system after every ISBN (a
// killed program loses nothing) and lets this thread wait for the disk, at
// most one sync every kLeastGap and one at the end, so that a power failure
// loses at most the lines of the last kLeastGap and a sync more, and the run
// never waits for it.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include <unistd.h>

namespace verode::run {

class DiskSync {
public:
    // The guarantee the README gives, not a tunable.
    static constexpr std::chrono::milliseconds kLeastGap{100};

    // `sync` puts the file on the disk (tests count its calls).
    using SyncFunction = int (*)(int fd);
    explicit DiskSync(int fd, SyncFunction sync = ::fdatasync);
    ~DiskSync();  // waits for a sync under way, then stops
    DiskSync(const DiskSync&) = delete;
    DiskSync& operator=(const DiskSync&) = delete;

    // Asks for a sync of everything written to the file so far.
    void Request();
    // Waits until every requested sync is done and stops the thread; the
    // errno of the first failed sync, or 0.
    int Finish();
    // The errno of the first failed sync so far, or 0.
    int Error();

private:
    void Work();

    int m_fd;
    SyncFunction m_syncFunction;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_requested = false;
    bool m_stopping = false;
    int m_error = 0;
    std::thread m_thread;  // started once everything above exists
};

}  // namespace verode::run
