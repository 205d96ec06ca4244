/*
 * Starts a program in its own process group with its output sent to a temporary log, and polls its
 * port until a connection succeeds. The constructor prepares everything, forks, and then either
 * returns with the server listening or kills it and throws with the log's text. Stop asks politely
 * and ends in Kill, the one place where the process is reaped and m_pid is reset. The log file
 * outlives the process, until the destructor removes it.
 */
#include "server_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "file_bytes.h"

namespace verode::test {

namespace {

sockaddr_in Loopback(int port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

// The probe that succeeds reaches the server as a connection that closes without sending anything.
bool Accepts(int port) {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        return false;
    }
    const sockaddr_in address = Loopback(port);
    const bool connected =
        ::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(s);
    return connected;
}

// Inherited entries that are unset or set anew are dropped before the new ones are appended, so no
// old value remains beside a new one: PATH=/bin with a new PATH of /x leaves just PATH=/x. A name
// in both lists ends up set.
std::vector<std::string> Environment(const ServerCommand& command) {
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const std::string name = entry.substr(0, entry.find('='));
        bool keep = true;
        for (const std::string& u : command.unset) {
            keep = keep && name != u;
        }
        for (const auto& [setName, value] : command.environment) {
            keep = keep && name != setName;
        }
        if (keep) {
            environment.push_back(entry);
        }
    }
    for (const auto& [name, value] : command.environment) {
        environment.push_back(name + "=" + value);
    }
    return environment;
}

// Without reaping it: while it is a zombie its group id cannot be reused,
// so the group can still be killed safely.
bool HasExited(pid_t pid) {
    // With WNOHANG, waitid also returns 0 when nothing has exited; si_pid then stays 0, which is
    // why it is zeroed here and compared below.
    siginfo_t info{};
    return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
           info.si_pid == pid;
}

// The pointers lead into the strings' own buffers, so the strings must outlive them and stay
// unchanged. The closing null ends the list, as exec requires.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
    std::vector<char*> pointers;
    for (std::string& s : strings) {
        pointers.push_back(s.data());
    }
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

// Binding to port 0 makes the kernel pick a port. The socket never listens or connects, so closing
// it frees the port at once for the server that will be given it.
int FreeLoopbackPort() {
    const int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = Loopback(0);
    socklen_t length = sizeof address;
    if (s < 0 || ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (s >= 0) {
            ::close(s);
        }
        throw std::runtime_error("no free port on 127.0.0.1");
    }
    ::close(s);
    return ntohs(address.sin_port);
}

ServerProcess::ServerProcess(const ServerCommand& command, int port,
                             std::chrono::milliseconds startLimit)
    : m_port(port) {
    if (command.arguments.empty()) {
        throw std::invalid_argument("no program to start");
    }
    std::string logTemplate =
        (std::filesystem::temp_directory_path() / "verode-server-XXXXXX.log").string();
    // The 4 is the length of ".log", which follows the X's. The call writes the final name into
    // logTemplate, so m_log is taken from it only afterwards. O_CLOEXEC does not carry over to the
    // copies dup2 makes, so the server keeps its output.
    const int log = ::mkostemps(logTemplate.data(), 4, O_CLOEXEC);
    if (log < 0) {
        throw std::runtime_error("no log file for " + command.arguments[0]);
    }
    m_log = logTemplate;
    // Everything the child needs is made before fork: after it only
    // async-signal-safe calls are allowed in a threaded test program.
    std::vector<std::string> arguments = command.arguments;
    std::vector<std::string> environment = Environment(command);
    std::vector<char*> argv = Pointers(arguments);
    std::vector<char*> envp = Pointers(environment);
    const std::string folder = command.workingDirectory.string();
    const int devNull = ::open("/dev/null", O_RDONLY | O_CLOEXEC);

    // Taken before the fork for the child to compare with: if the test died before prctl took
    // effect, the death signal would never come, and the changed parent id is the only sign of it.
    const pid_t parent = ::getpid();
    m_pid = ::fork();
    if (m_pid == 0) {
        ::setpgid(0, 0);
        ::dup2(devNull, STDIN_FILENO);
        ::dup2(log, STDOUT_FILENO);
        ::dup2(log, STDERR_FILENO);
        // Nothing else of the test's goes with the server: a lock or a pipe
        // it held would otherwise stay held as long as the server runs.
        ::close_range(3, ~0U, 0);
        // A test that dies without its destructors takes its servers along.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) {
            ::_exit(125);
        }
        // Ignored signals stay ignored across exec, so a test program that ignores SIGPIPE, say,
        // would pass that on to the server.
        for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGCHLD}) {
            ::signal(s, SIG_DFL);
        }
        // The signal mask is inherited across exec too; a blocked SIGTERM would make Stop wait out
        // its whole grace.
        sigset_t none;
        ::sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        // Changing folder before exec means a relative program path with a slash is resolved from
        // the working directory. When either step fails, _exit leaves without running the test's
        // exit handlers, and the parent's loop sees an early exit.
        if (!folder.empty() && ::chdir(folder.c_str()) != 0) {
            ::_exit(126);
        }
        ::execvpe(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(log);
    if (devNull >= 0) {
        ::close(devNull);
    }
    if (m_pid < 0) {
        throw std::runtime_error("could not start " + command.arguments[0]);
    }
    // Both sides set the group, so that a kill right after start already
    // reaches it.
    ::setpgid(m_pid, m_pid);

    const auto end = std::chrono::steady_clock::now() + startLimit;
    while (!Accepts(m_port)) {
        // Kept in a variable because the message below must tell an exit from a timeout, and after
        // Kill the two look alike.
        const bool exited = HasExited(m_pid);
        if (exited || std::chrono::steady_clock::now() > end) {
            // The group is killed first so that the log is complete when read, and the log is read
            // before it is removed. The destructor will not run after this throw, so the cleanup
            // has to happen here.
            Kill();
            const std::string log = Log();
            std::error_code ignored;
            std::filesystem::remove(m_log, ignored);
            throw std::runtime_error(command.arguments[0] +
                                     (exited ? " exited before listening on port "
                                             : " was not listening in time on port ") +
                                     std::to_string(m_port) + ":\n" + log);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

ServerProcess::~ServerProcess() {
    Stop();
    std::error_code ignored;
    std::filesystem::remove(m_log, ignored);
}

void ServerProcess::Kill() {
    // Makes repeated calls harmless. With m_pid at -1, the kill below would go to process 1, and
    // with 0 to the test's own group.
    if (m_pid <= 0) {
        return;
    }
    ::kill(-m_pid, SIGKILL);
    ::waitpid(m_pid, nullptr, 0);
    // Once reaped, the id may be given to another process, so it must not be signalled again. A
    // server that exits by itself still counts as IsRunning() until this point.
    m_pid = -1;
}

void ServerProcess::Stop(std::chrono::milliseconds grace) {
    if (m_pid <= 0) {
        return;
    }
    ::kill(-m_pid, SIGTERM);
    const auto end = std::chrono::steady_clock::now() + grace;
    // Ends as soon as the started process has exited, without using up the grace. It does not wait
    // for the others in the group.
    while (!HasExited(m_pid) && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Also what it forked per connection, which may still be there.
    Kill();
}

std::string ServerProcess::Log() const {
    // Works after Stop or Kill as well, since the file stays until destruction.
    return FileBytes(m_log);
}

}  // namespace verode::test
