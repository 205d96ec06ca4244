#pragma once

// A server program (zebrasrv, verode-service, a fake) as its own process on
// 127.0.0.1, for tests that need the real thing on a real port: started,
// waited for until its port takes connections, and stopped however the test
// ends.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace verode::test {

// A port on 127.0.0.1 nobody listens on at the moment of asking: for a
// server that must be told its port, and for a target that is down.
int FreeLoopbackPort();

struct ServerCommand {
    // The program first; an absolute path or one found on PATH.
    std::vector<std::string> arguments;
    // Where it runs; the test's current folder when empty.
    std::filesystem::path workingDirectory;
    // Variables added to (or replacing those of) the test's environment.
    std::vector<std::pair<std::string, std::string>> environment;
    // Variables the program must not see.
    std::vector<std::string> unset;
};

class ServerProcess {
public:
    // Starts `command` in a process group of its own (servers that fork a
    // process per connection go down with it) and waits until `port` on
    // 127.0.0.1 accepts a connection. Throws std::runtime_error, with what
    // the program wrote, when it cannot start, exits first or is not
    // listening within `startLimit`: a test without its server must fail.
    ServerProcess(const ServerCommand& command, int port,
                  std::chrono::milliseconds startLimit = std::chrono::seconds(30));
    ~ServerProcess();
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    int Port() const { return m_port; }
    pid_t Pid() const { return m_pid; }
    bool IsRunning() const { return m_pid > 0; }
    // SIGKILL to the whole group, then reaped: the server gone in the middle
    // of a conversation, its connections cut.
    void Kill();
    // SIGTERM, then SIGKILL when it has not exited within `grace`.
    void Stop(std::chrono::milliseconds grace = std::chrono::seconds(10));
    // Its standard output and error so far.
    std::string Log() const;

private:
    std::filesystem::path m_log;
    pid_t m_pid = -1;
    int m_port = 0;
};

}  // namespace verode::test
