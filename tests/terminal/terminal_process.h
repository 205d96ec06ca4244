#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace verode::test {

// A program started on a pseudo-terminal that is its controlling terminal,
// as from a shell: what it writes is read at the master side, and Ctrl-C
// typed there reaches it as SIGINT. The test keeps the terminal's other side
// open, so its modes outlive the program and can be looked at afterwards.
class TerminalProcess {
public:
    // `unset` names variables the program must not see.
    TerminalProcess(const std::string& program, const std::vector<std::string>& arguments,
                    const std::vector<std::string>& unset = {});
    ~TerminalProcess();
    TerminalProcess(const TerminalProcess&) = delete;
    TerminalProcess& operator=(const TerminalProcess&) = delete;

    bool IsRunning() const { return m_pid > 0; }
    // What the terminal shows until `text` is among it, or nothing more has
    // come for `quiet`.
    std::string ReadUntil(std::string_view text,
                          std::chrono::milliseconds quiet = std::chrono::seconds(10));
    void Type(std::string_view keys) const;
    bool Echoes() const;
    // The wait status once the program ended, or nothing when it had not
    // within `limit` (it is then killed).
    std::optional<int> Wait(std::chrono::milliseconds limit = std::chrono::seconds(10));

private:
    int m_master = -1;
    int m_slave = -1;
    pid_t m_pid = -1;
};

}  // namespace verode::test
