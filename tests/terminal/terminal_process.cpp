/*
 * Runs a program in a child process on a new pseudo-terminal and lets a test act as its user. The
 * parent keeps both sides open: text and keys go through the master, while the slave serves to
 * look at the modes. m_pid is positive as long as there is a child to reap and returns to -1 once
 * Wait has reaped it, so a process number that may have been reused is not signalled later. If the
 * terminal or the fork fails, nothing runs and Wait gives nothing at once.
 */
#include "terminal_process.h"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

namespace verode::test {

TerminalProcess::TerminalProcess(const std::string& program,
                                 const std::vector<std::string>& arguments,
                                 const std::vector<std::string>& unset) {
    if (::openpty(&m_master, &m_slave, nullptr, nullptr, nullptr) != 0) {
        return;
    }
    // Everything the child needs is made before fork: after it only
    // async-signal-safe calls are allowed in a threaded test program.
    std::vector<std::string> copies{program};
    copies.insert(copies.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // Pointers are taken only when the vector has its final size, as growth could move the strings
    // and leave the pointers dangling.
    for (std::string& a : copies) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> environment;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        // Names are compared whole: leaving out LANG keeps LANGUAGE.
        const std::string name = entry.substr(0, entry.find('='));
        bool keep = true;
        for (const std::string& u : unset) {
            keep = keep && name != u;
        }
        if (keep) {
            environment.push_back(entry);
        }
    }
    std::vector<char*> envp;
    for (std::string& e : environment) {
        envp.push_back(e.data());
    }
    envp.push_back(nullptr);

    m_pid = ::fork();
    // setsid has to come first, because only a session leader can take a controlling terminal, and
    // without one a typed Ctrl-C would send no signal. Should execve return, the child leaves with
    // 127, the code a shell uses for a command it cannot find, and does not go on running the test
    // program.
    if (m_pid == 0) {
        ::setsid();
        ::ioctl(m_slave, TIOCSCTTY, 0);
        ::dup2(m_slave, 0);
        ::dup2(m_slave, 1);
        ::dup2(m_slave, 2);
        ::close(m_master);
        // A slave that already was 0, 1 or 2 is one of the standard streams now and must stay
        // open.
        if (m_slave > 2) {
            ::close(m_slave);
        }
        // As a shell leaves them, whatever this test program caught.
        for (const int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) {
            ::signal(s, SIG_DFL);
        }
        ::execve(argv[0], argv.data(), envp.data());
        ::_exit(127);
    }
}

TerminalProcess::~TerminalProcess() {
    // The wait after the kill keeps a zombie from staying behind.
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
    }
    if (m_master >= 0) {
        ::close(m_master);
    }
    if (m_slave >= 0) {
        ::close(m_slave);
    }
}

// `quiet` limits each silence and not the whole call, since every arrival starts it afresh. The
// text read so far is returned even when `text` did not come, so the caller has to look for it.
std::string TerminalProcess::ReadUntil(std::string_view text, std::chrono::milliseconds quiet) {
    std::string shown;
    char buffer[256];
    pollfd ready{m_master, POLLIN, 0};
    while (shown.find(text) == std::string::npos &&
           ::poll(&ready, 1, static_cast<int>(quiet.count())) > 0) {
        const ssize_t n = ::read(m_master, buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        shown.append(buffer, static_cast<size_t>(n));
    }
    return shown;
}

void TerminalProcess::Type(std::string_view keys) const {
    [[maybe_unused]] const ssize_t written = ::write(m_master, keys.data(), keys.size());
}

bool TerminalProcess::Echoes() const {
    termios now{};
    return ::tcgetattr(m_slave, &now) == 0 && (now.c_lflag & ECHO) != 0;
}

// The result is the raw wait status, to be read with WIFEXITED and WEXITSTATUS: on Linux an exit
// code of 1 arrives as 256.
std::optional<int> TerminalProcess::Wait(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (m_pid > 0) {
        int status = 0;
        // With WNOHANG the call gives 0 while the program still runs, and the loop tries again
        // every 10 ms.
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            return status;
        }
        if (std::chrono::steady_clock::now() > end) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (m_pid > 0) {
        ::kill(m_pid, SIGKILL);
        ::waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }
    return std::nullopt;
}

}  // namespace verode::test
