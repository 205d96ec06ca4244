#pragma once

// verode-service as its own process, serving the demo database from a
// temporary folder on 127.0.0.1, for what only a whole process shows: how it
// stops on SIGTERM, its memory, its log. $VERODE_SERVICE_PROGRAM names
// another build of the program to run the same tests against.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace verode::service::test {

class ServiceProcess {
public:
    // Builds the demo database in `folder`, then runs
    // `serve --port 0 <serveArguments>` on it.
    ServiceProcess(const std::filesystem::path& folder,
                   const std::vector<std::string>& serveArguments);
    ~ServiceProcess();
    ServiceProcess(const ServiceProcess&) = delete;
    ServiceProcess& operator=(const ServiceProcess&) = delete;

    int Port() const { return m_port; }
    // SIGTERM; how long the process took to exit, or nothing when it had not
    // exited within `limit` (it is then killed).
    std::optional<std::chrono::milliseconds> Terminate(std::chrono::milliseconds limit);
    // What it wrote on standard error so far.
    std::string Log() const;
    // From /proc: resident memory now and at its peak, in KiB.
    long ResidentKiB() const;
    long PeakResidentKiB() const;
    // Processor time it has used so far, user and system.
    std::chrono::milliseconds ProcessorTime() const;
    // Its state letter from /proc ('T' when stopped by a signal).
    char State() const;
    // For SIGSTOP and SIGCONT.
    pid_t Pid() const { return m_pid; }
    // The database it serves.
    const std::filesystem::path& Database() const { return m_database; }

private:
    long StatusField(const char* name) const;
    // The fields of /proc/PID/stat after the command in parentheses: the
    // state first, then the parent's pid, and so on.
    std::vector<std::string> StatFields() const;

    std::filesystem::path m_log;
    std::filesystem::path m_database;
    pid_t m_pid = -1;
    int m_port = 0;
};

}  // namespace verode::service::test
