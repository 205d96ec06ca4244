#pragma once

// verode-batch as its own process, started as a shell would start it with its
// output sent to files, and the records the fake catalogue answers with.

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace verode::test {

// A record whose 200 $a is `title`, built at a fixed time so that a title
// always gives the same bytes, at the service and in the records file.
std::string Record(std::string_view title);

// verode-batch with `arguments`, its standard output and error written to the
// files "out" and "err" in `folder`. A program still running when the object
// goes (a failed assertion left early) is killed and reaped.
class BatchProcess {
public:
    BatchProcess(const std::vector<std::string>& arguments, std::filesystem::path folder);
    ~BatchProcess();
    BatchProcess(const BatchProcess&) = delete;
    BatchProcess& operator=(const BatchProcess&) = delete;

    bool Started() const { return m_pid > 0; }
    pid_t Pid() const { return m_pid; }
    // Whether the program has ended (or never started), without waiting.
    bool HasEnded();
    void Wait();

    int ExitCode() const;  // -1 unless it ended by exiting
    int KilledBy() const;  // the signal that ended it; 0 when none did
    std::string Out() const;
    std::string Err() const;

private:
    // Whether it has ended; waits for that unless `options` says WNOHANG.
    bool Reap(int options);

    std::filesystem::path m_folder;
    pid_t m_pid = -1;
    bool m_ended = false;
    std::optional<int> m_status;  // its wait status once it ended
};

}  // namespace verode::test
