// The window's run against the batch program's on the same ISBN list and the
// same service, side by side in one process run: the reference service with
// its demo database on a free loopback port answers every ISBN of the list
// with NoNLC (database 3 allows no OPAC search), the batch program works the
// list as a child process, and the window works it offscreen, driven through
// its desktop seam. Rounds alternate which of the two goes first, so a change
// of load on the machine touches both. Elapsed and processor times are
// reported: on a loaded machine the latter says more.
//
//   verode_window_bench [ISBNS [ROUNDS]]     default: 1500 ISBNs, 3 rounds

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>

#include "app/main_window.h"
#include "app/qt_desktop.h"
#include "settings/settings.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The desktop the window runs on, with a user who answers every box with its
// default button and picks the list file at once.
class BenchDesktop final : public verode::app::QtDesktop {
public:
    explicit BenchDesktop(QString list) : m_list(std::move(list)) {}

    verode::app::BoxAnswer ShowMessageBox(QWidget*,
                                          const verode::app::MessageBoxRequest& box) override {
        ++boxes;
        return box.defaultButton;
    }
    QString ChooseOpenFile(QWidget*) override { return m_list; }
    void OpenUrl(const QString&) override {}

    int boxes = 0;

private:
    QString m_list;
};

int FreeLoopbackPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    ::close(fd);
    return port;
}

bool Accepts(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    const bool connected =
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

// Valid ISBN-13s of one publisher block that the demo catalogue does not hold.
void WriteList(const fs::path& path, int count) {
    std::ofstream out(path, std::ios::binary);
    for (int i = 0; i < count; ++i) {
        std::string digits = "978711" + std::to_string(100000 + i % 900000);
        int sum = 0;
        for (int d = 0; d < 12; ++d) {
            sum += (digits[d] - '0') * (d % 2 == 0 ? 1 : 3);
        }
        digits += static_cast<char>('0' + (10 - sum % 10) % 10);
        out << digits << "\r\n";
    }
}

bool RunProgram(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    process.start(program, arguments);
    if (!process.waitForFinished(-1) || process.exitCode() != 0) {
        std::fprintf(stderr, "%s failed (exit %d)\n", qPrintable(program), process.exitCode());
        return false;
    }
    return true;
}

double Seconds(Clock::duration elapsed) {
    return std::chrono::duration<double>(elapsed).count();
}

// Processor time used so far by this process (all its threads) or by its
// finished children: the machine may be shared, and waiting for a core is
// not what is measured.
double CpuSeconds(int who) {
    rusage usage{};
    ::getrusage(who, &usage);
    const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

int LinesOf(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return static_cast<int>(
        std::count(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>(), '\n'));
}

}  // namespace

int main(int argc, char* argv[]) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    const int isbns = argc > 1 ? std::atoi(argv[1]) : 1500;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    if (isbns <= 0 || isbns > 900000 || rounds <= 0) {
        std::fprintf(stderr, "usage: %s [ISBNS [ROUNDS]]\n", argv[0]);
        return 2;
    }

    QTemporaryDir work;
    const fs::path dir = work.path().toStdString();
    const QString service = QStringLiteral(VERODE_SERVICE_PROGRAM);
    const QString database = QString::fromStdString((dir / "bench.db").string());
    if (!RunProgram(service, {"demo", "--db", database, "--hash-cost", "1"})) {
        return 1;
    }
    const int port = FreeLoopbackPort();
    QProcess server;
    server.setStandardOutputFile(QProcess::nullDevice());
    server.setStandardErrorFile(QProcess::nullDevice());
    server.start(service, {"serve", "--db", database, "--bind", "127.0.0.1", "--port",
                           QString::number(port), "--quiet"});
    for (int i = 0; i < 200 && !Accepts(port); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    if (!Accepts(port)) {
        std::fprintf(stderr, "the service did not start on port %d\n", port);
        return 1;
    }
    const std::string host = "127.0.0.1:" + std::to_string(port);
    // Nothing listens on the discard port: an OPAC search would fail at once
    // and show in the not-found counts below.
    const std::string noOpac = "127.0.0.1:9";

    const fs::path batchList = dir / "batch.txt";
    const fs::path windowList = dir / "window.txt";
    WriteList(batchList, isbns);
    WriteList(windowList, isbns);

    verode::Settings settings = verode::DefaultSettings();
    settings.serviceHost = host;
    settings.opacHost = noOpac;
    BenchDesktop desktop(QString::fromStdString(windowList.string()));

    std::vector<double> batchTimes;
    std::vector<double> windowTimes;
    std::vector<double> batchCpu;
    std::vector<double> windowCpu;
    const auto runBatch = [&] {
        const double cpu = CpuSeconds(RUSAGE_CHILDREN);
        const auto start = Clock::now();
        const bool done = RunProgram(
            QStringLiteral(VERODE_BATCH_PROGRAM),
            {"--db", "3", "--service", QString::fromStdString(host), "--opac",
             QString::fromStdString(noOpac), QString::fromStdString(batchList.string())});
        batchTimes.push_back(Seconds(Clock::now() - start));
        batchCpu.push_back(CpuSeconds(RUSAGE_CHILDREN) - cpu);
        return done;
    };
    const auto runWindow = [&] {
        const double cpu = CpuSeconds(RUSAGE_SELF);
        const auto start = Clock::now();
        verode::app::TVeRodeMain window(settings, desktop);
        window.show();
        window.findChild<QPushButton*>(QStringLiteral("btISBN"))->click();
        // Database 3 forbids the OPAC search: every ISBN is answered NoNLC.
        window.findChild<QComboBox*>(QStringLiteral("cbDatabase"))->setCurrentIndex(2);
        window.findChild<QPushButton*>(QStringLiteral("btDown"))->click();
        windowTimes.push_back(Seconds(Clock::now() - start));
        windowCpu.push_back(CpuSeconds(RUSAGE_SELF) - cpu);
        return true;
    };

    for (int round = 0; round < rounds; ++round) {
        const bool done = round % 2 == 0 ? runBatch() && runWindow() : runWindow() && runBatch();
        if (!done) {
            return 1;
        }
        std::printf("round %d: batch %.3f s (cpu %.3f s), window %.3f s (cpu %.3f s)\n", round + 1,
                    batchTimes.back(), batchCpu.back(), windowTimes.back(), windowCpu.back());
        std::fflush(stdout);
    }

    server.terminate();
    server.waitForFinished();

    const int batchMissing = LinesOf(dir / "batch_not.txt");
    const int windowMissing = LinesOf(dir / "window_not.txt");
    if (batchMissing != isbns || windowMissing != isbns) {
        std::fprintf(stderr, "expected %d lines not found, batch has %d, window %d\n", isbns,
                     batchMissing, windowMissing);
        return 1;
    }
    const double batch = Median(batchTimes);
    const double window = Median(windowTimes);
    const double batchProcessor = Median(batchCpu);
    const double windowProcessor = Median(windowCpu);
    std::printf(
        "%d ISBNs answered NoNLC, medians of %d rounds:\n"
        "  elapsed:   batch %.3f s, window %.3f s, window/batch %.2f\n"
        "  processor: batch %.3f s, window %.3f s, window/batch %.2f\n",
        isbns, rounds, batch, window, window / batch, batchProcessor, windowProcessor,
        windowProcessor / batchProcessor);
    // Load from elsewhere only ever adds time: the fastest round of each says
    // most on a busy machine.
    const double batchBest = *std::min_element(batchTimes.begin(), batchTimes.end());
    const double windowBest = *std::min_element(windowTimes.begin(), windowTimes.end());
    std::printf("  fastest:   batch %.3f s, window %.3f s, window/batch %.2f\n", batchBest,
                windowBest, windowBest / batchBest);
    return 0;
}
