/*
 * Runs the service program as a child process and watches it from outside. Construction first runs
 * the program once to build a demo database and waits for it, then starts it again to serve on a
 * port the system picks, which is read back from the child's standard output. Both runs append
 * their standard error to one log, which is quoted when a start fails. Afterwards the process id
 * drives everything else: signals to stop it, and /proc for its memory, state and processor time.
 */
#include "service_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "file_bytes.h"

namespace verode::service::test {

namespace {

std::string ProgramPath() {
    const char* chosen = std::getenv("VERODE_SERVICE_PROGRAM");
    // An empty variable counts as unset, and the path compiled in is used.
    return chosen != nullptr && *chosen != '\0' ? chosen : VERODE_SERVICE_PROGRAM;
}

// Starts the program with `arguments`; its standard output goes to
// `outputPipe` when given, else to /dev/null, standard error to `errorFile`.
pid_t Start(const std::vector<std::string>& arguments, int outputPipe,
            const std::filesystem::path& errorFile) {
    std::vector<std::string> all = {ProgramPath()};
    all.insert(all.end(), arguments.begin(), arguments.end());
    // The pointers lead into the strings of `all`, so they are collected only once that vector has
    // its final size; growing it later could move the strings. execv needs the closing null
    // pointer.
    std::vector<char*> argv;
    for (std::string& argument : all) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int output = outputPipe >= 0 ? outputPipe : ::open("/dev/null", O_WRONLY);
        // Appending keeps the demo run's messages when the serving run opens the same file.
        const int error = ::open(errorFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        ::dup2(output, STDOUT_FILENO);
        ::dup2(error, STDERR_FILENO);
        ::unsetenv("VERODE_SERVICE_PASSWORD");
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return pid;
}

}  // namespace

ServiceProcess::ServiceProcess(const std::filesystem::path& folder,
                               const std::vector<std::string>& serveArguments)
    : m_log(folder / "service.log") {
    m_database = folder / "demo.db";
    const std::string database = m_database.string();
    const pid_t demo = Start({"demo", "--db", database, "--hash-cost", "1"}, -1, m_log);
    int status = 0;
    // The status is read only after a successful wait. A program that could not be executed exits
    // with 127 and so ends up here too.
    if (demo < 0 || ::waitpid(demo, &status, 0) != demo || !WIFEXITED(status) ||
        WEXITSTATUS(status) != 0) {
        throw std::runtime_error("the demo database was not built: " + Log());
    }
    int output[2];
    if (::pipe(output) != 0) {
        throw std::runtime_error("no pipe");
    }
    std::vector<std::string> arguments = {"serve", "--db", database, "--port", "0"};
    arguments.insert(arguments.end(), serveArguments.begin(), serveArguments.end());
    // The parent closes its write end right after this. While it held that end open, reading would
    // not report the end of the output if the child died early.
    m_pid = Start(arguments, output[1], m_log);
    ::close(output[1]);
    // "serving http://127.0.0.1:PORT/VeRode.asp from ..."
    std::string line;
    pollfd readable{output[0], POLLIN, 0};
    // The line may arrive in pieces, so reading goes on until a newline. The 10 second limit
    // applies to each wait, not to the whole start.
    while (line.find('\n') == std::string::npos && ::poll(&readable, 1, 10000) > 0) {
        char buffer[256];
        const ssize_t n = ::read(output[0], buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        line.append(buffer, static_cast<size_t>(n));
    }
    ::close(output[0]);
    const size_t colon = line.find(':', line.find("127.0.0.1"));
    if (colon == std::string::npos) {
        // The destructor will not run after this throw, so the child has to be ended here or it
        // would outlive the test.
        Terminate(std::chrono::milliseconds(1000));
        throw std::runtime_error("the service did not start: " + line + Log());
    }
    m_port = std::atoi(line.c_str() + colon + 1);
}

ServiceProcess::~ServiceProcess() {
    if (m_pid > 0) {
        Terminate(std::chrono::milliseconds(5000));
    }
}

std::optional<std::chrono::milliseconds> ServiceProcess::Terminate(
    std::chrono::milliseconds limit) {
    // Once the process is reaped m_pid is -1, and kill() with -1 would signal every process the
    // user may signal. This check also makes a second call harmless.
    if (m_pid <= 0) {
        return std::nullopt;
    }
    const auto start = std::chrono::steady_clock::now();
    ::kill(m_pid, SIGTERM);
    while (true) {
        int status = 0;
        if (::waitpid(m_pid, &status, WNOHANG) == m_pid) {
            m_pid = -1;
            return std::chrono::duration_cast<std::chrono::milliseconds>(
                std::chrono::steady_clock::now() - start);
        }
        // SIGKILL cannot be caught, so the wait after it may block. Reaping the child before
        // forgetting its id leaves no zombie behind.
        if (std::chrono::steady_clock::now() - start > limit) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, &status, 0);
            m_pid = -1;
            return std::nullopt;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::string ServiceProcess::Log() const {
    return verode::test::FileBytes(m_log);
}

long ServiceProcess::StatusField(const char* name) const {
    std::ifstream in("/proc/" + std::to_string(m_pid) + "/status");
    std::string key;
    while (in >> key) {
        // The key includes its colon: for "VmRSS:", the line "VmRSS: 5120 kB" gives 5120. Other
        // lines are skipped to their end, and -1 means that the field or the process was not
        // found.
        if (key == name) {
            long kib = 0;
            in >> kib;
            return kib;
        }
        in.ignore(1 << 16, '\n');
    }
    return -1;
}

std::vector<std::string> ServiceProcess::StatFields() const {
    std::ifstream in("/proc/" + std::to_string(m_pid) + "/stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name may itself contain spaces and parentheses, so the last ')' marks its end:
    // "42 (a) b) S 1" leaves "S 1".
    const std::size_t end = stat.rfind(')');
    std::vector<std::string> fields;
    if (end == std::string::npos) {
        return fields;
    }
    std::istringstream rest(stat.substr(end + 1));
    for (std::string field; rest >> field;) {
        fields.push_back(field);
    }
    return fields;
}

char ServiceProcess::State() const {
    const std::vector<std::string> fields = StatFields();
    return fields.empty() ? '?' : fields[0][0];
}

std::chrono::milliseconds ServiceProcess::ProcessorTime() const {
    // User and system time are the 14th and 15th fields of the line, the
    // 12th and 13th after the command; in clock ticks.
    const std::vector<std::string> fields = StatFields();
    if (fields.size() < 13) {
        return std::chrono::milliseconds(0);
    }
    // The state is the line's third field and index 0 here, so the 14th and 15th are 11 and 12. At
    // 100 ticks a second, 25 ticks make 250 ms.
    const long ticks = std::stol(fields[11]) + std::stol(fields[12]);
    return std::chrono::milliseconds(ticks * 1000 / ::sysconf(_SC_CLK_TCK));
}

long ServiceProcess::ResidentKiB() const {
    return StatusField("VmRSS:");
}

long ServiceProcess::PeakResidentKiB() const {
    return StatusField("VmHWM:");
}

}  // namespace verode::service::test
