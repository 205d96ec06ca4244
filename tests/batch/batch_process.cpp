/*
 * Starts the batch program with its output redirected to files, then tracks it until its wait
 * status has been collected. HasEnded, Wait and the destructor all go through Reap, which records
 * the end once, and the exit code and signal are read from what it stored.
 */
#include "batch_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

#include <utility>

#include "file_bytes.h"
#include "marc/record_builder.h"

extern char** environ;

namespace verode::test {

std::string Record(std::string_view title) {
    return marc::RecordBuilder("T", [] { return marc::LocalDateTime{2026, 1, 2, 3, 4, 5}; })
        .BookDataToBookMarc("2001 |a" + std::string(title) + "\r\n");
}

BatchProcess::BatchProcess(const std::vector<std::string>& arguments, std::filesystem::path folder)
    : m_folder(std::move(folder)) {
    // posix_spawn wants writable char pointers, so argv points into this copy, which must stay
    // unchanged until the spawn. The program's path comes first and a null pointer ends the array.
    std::vector<std::string> words = arguments;
    words.insert(words.begin(), VERODE_BATCH_PROGRAM);
    std::vector<char*> argv;
    for (std::string& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 1, (m_folder / "out").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&files, 2, (m_folder / "err").c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = 0;
    // On failure m_pid keeps its -1, which is what Started tests.
    if (posix_spawn(&pid, VERODE_BATCH_PROGRAM, &files, nullptr, argv.data(), environ) == 0) {
        m_pid = pid;
    }
    posix_spawn_file_actions_destroy(&files);
}

BatchProcess::~BatchProcess() {
    // A program that never started counts as ended, so kill is not called with -1, which would
    // signal every process it may reach.
    if (!HasEnded()) {
        ::kill(m_pid, SIGKILL);
        Wait();
    }
}

bool BatchProcess::HasEnded() {
    return Reap(WNOHANG);
}

void BatchProcess::Wait() {
    Reap(0);
}

bool BatchProcess::Reap(int options) {
    while (Started() && !m_ended) {
        int status = 0;
        const pid_t reaped = ::waitpid(m_pid, &status, options);
        // Zero comes back only under WNOHANG, while the child is still running.
        if (reaped == 0) {
            return false;
        }
        if (reaped < 0 && errno == EINTR) {
            continue;
        }
        // A child that cannot be waited for is as good as gone: a test that
        // polls for its end must not poll for ever.
        m_ended = true;
        // If waiting failed, m_status stays empty, so ExitCode gives -1 and KilledBy gives 0.
        if (reaped == m_pid) {
            m_status = status;
        }
    }
    return true;
}

int BatchProcess::ExitCode() const {
    return m_status && WIFEXITED(*m_status) ? WEXITSTATUS(*m_status) : -1;
}

int BatchProcess::KilledBy() const {
    return m_status && WIFSIGNALED(*m_status) ? WTERMSIG(*m_status) : 0;
}

std::string BatchProcess::Out() const {
    return FileBytes(m_folder / "out");
}

std::string BatchProcess::Err() const {
    return FileBytes(m_folder / "err");
}

}  // namespace verode::test
