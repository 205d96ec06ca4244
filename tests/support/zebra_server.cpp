/*
 * Gives a test its own Zebra: the configuration is copied into a fresh temporary folder, the
 * records are written there, zebraidx indexes them and zebrasrv then serves them on a free
 * loopback port. Indexing has ended before the server starts, so it opens a finished register. A
 * step that fails throws, and the folder is removed then as it is in the destructor. The URLs join
 * the server's port to the database name the records were indexed under.
 */
#include "zebra_server.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <vector>

#include "file_bytes.h"

namespace verode::test {

namespace {

// An unset PATH finds nothing, and empty entries are passed over: "/a::/b" is tried as /a and /b
// only.
bool OnPath(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::istringstream folders(path != nullptr ? path : "");
    for (std::string folder; std::getline(folders, folder, ':');) {
        if (!folder.empty() && ::access((folder + "/" + program).c_str(), X_OK) == 0) {
            return true;
        }
    }
    return false;
}

// Runs `arguments` in `folder` to its end, its output to `log`; whether it
// exited 0.
bool RunToEnd(std::vector<std::string> arguments, const std::filesystem::path& folder,
              const std::filesystem::path& log) {
    // The child carries these out in the order they are added. The change of folder comes first,
    // so a relative log name would be resolved in `folder` too, and stderr is copied from stdout
    // only after stdout has become the log.
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
    ::posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                       O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    // The pointers lead into `arguments`, which is a copy of its own and stays alive until the
    // program has ended.
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int started = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    // When the spawn failed there is no child, and the && keeps waitpid from being called. Death
    // by a signal counts as failure, like an exit code other than 0.
    return started == 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

}  // namespace

ZebraServer::ZebraServer(std::string_view records, std::string database)
    : m_database(std::move(database)) {
    // This comes before the folder is made, so a missing program leaves nothing behind.
    for (const char* program : {"zebraidx", "zebrasrv"}) {
        if (!OnPath(program)) {
            throw std::runtime_error(std::string(program) +
                                     " not found: install idzebra-2.0 (scripts/setup.sh)");
        }
    }
    std::string folder = (std::filesystem::temp_directory_path() / "verode-zebra-XXXXXX").string();
    // mkdtemp writes the real name over the six X's, so `folder` holds the path of the new folder
    // afterwards.
    if (::mkdtemp(folder.data()) == nullptr) {
        throw std::runtime_error("no temporary folder for Zebra");
    }
    m_folder = folder;
    // The destructor does not run for an object whose constructor throws, so the folder has to be
    // removed here. The error_code overload keeps a failed removal from replacing the exception
    // that is passed on.
    try {
        Start(records);
    } catch (...) {
        std::error_code ignored;
        std::filesystem::remove_all(m_folder, ignored);
        throw;
    }
}

void ZebraServer::Start(std::string_view records) {
    // The configuration is tests/fixtures/zebra, shared with the benchmark.
    const std::filesystem::path configuration =
        std::filesystem::path(VERODE_FIXTURES_DIR) / "zebra";
    if (!std::filesystem::exists(configuration / "zebra.cfg")) {
        throw std::runtime_error("missing fixture " + configuration.string());
    }
    // Without options, copy takes the files directly in the folder but no subfolders; the working
    // folders are made empty beside them.
    std::filesystem::copy(configuration, m_folder);
    std::filesystem::create_directories(m_folder / "register");
    std::filesystem::create_directories(m_folder / "tmp");
    {
        // The inner block closes the file before zebraidx reads it, and the flush brings a write
        // error to light while it can still be reported.
        std::ofstream out(m_folder / "records.mrc", std::ios::binary);
        out.write(records.data(), static_cast<std::streamsize>(records.size()));
        if (!out.flush()) {
            throw std::runtime_error("could not write the records for Zebra");
        }
    }
    const std::filesystem::path indexLog = m_folder / "zebraidx.log";
    if (!RunToEnd({"zebraidx", "-c", "zebra.cfg", "-d", m_database, "update", "records.mrc"},
                  m_folder, indexLog)) {
        // The log's text goes into the message because the file itself is deleted with the folder.
        throw std::runtime_error("zebraidx failed:\n" + FileBytes(indexLog));
    }
    const int port = FreeLoopbackPort();
    // Requests and trouble in the log, not the dictionary traces of "log".
    m_server = std::make_unique<ServerProcess>(
        ServerCommand{{"zebrasrv", "-v", "fatal,warn,request", "-f", "yazserver.xml",
                       "tcp:127.0.0.1:" + std::to_string(port)},
                      m_folder,
                      {},
                      {}},
        port);
}

ZebraServer::~ZebraServer() {
    // Members are destroyed only after this body, so without the reset the folder would be deleted
    // while the server object still existed.
    m_server.reset();
    std::error_code ignored;
    std::filesystem::remove_all(m_folder, ignored);
}

std::string ZebraServer::Z3950Url() const {
    return "z3950://127.0.0.1:" + std::to_string(Port()) + "/" + m_database;
}

std::string ZebraServer::SruUrl() const {
    return "sru://127.0.0.1:" + std::to_string(Port()) + "/" + m_database;
}

}  // namespace verode::test
