// The batch program's settings and its words to the user: the configuration
// layers reach a real run, --show-config tells where each value came from, a
// bad setting stops everything, and the password prompt speaks Chinese.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "batch/batch_run.h"
#include "batch/password_prompt.h"
#include "fake_services.h"
#include "file_bytes.h"
#include "marc/record_builder.h"
#include "opac_fixtures.h"
#include "settings/settings.h"
#include "text/codepage.h"

namespace verode::batch {
namespace {

namespace fs = std::filesystem;
using test::FakeCatalogue;
using test::FakeOpac;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

constexpr marc::LocalDateTime kNow{2026, 12, 16, 8, 0, 0};

// A run whose only configuration is a user file under a temporary
// XDG_CONFIG_HOME, with no variable of the caller's in the way.
class BatchSettings : public ::testing::Test {
protected:
    void SetUp() override {
        m_dir = fs::temp_directory_path() /
                ("verode-batch-settings-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(m_dir / "verode");
        ::setenv("XDG_CONFIG_HOME", m_dir.c_str(), 1);
        for (const char* name : kVariables) {
            ::unsetenv(name);
        }
        m_out = std::tmpfile();
        m_err = std::tmpfile();
    }
    void TearDown() override {
        std::fclose(m_out);
        std::fclose(m_err);
        fs::remove_all(m_dir);
        ::unsetenv("XDG_CONFIG_HOME");
        for (const char* name : kVariables) {
            ::unsetenv(name);
        }
    }

    void WriteUserFile(std::string_view contents) {
        std::ofstream(m_dir / "verode" / "verode.conf", std::ios::binary) << contents;
    }
    fs::path List(std::string_view bytes) {
        const fs::path path = m_dir / "books.txt";
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }
    int Run(std::vector<std::string> arguments) {
        const int code = RunBatch(arguments, m_out, m_err, [] { return kNow; });
        out = test::WrittenBytes(m_out);
        err = test::WrittenBytes(m_err);
        return code;
    }

    static constexpr const char* kVariables[] = {"VERODE_PASSWORD",           "VERODE_SERVICE_HOST",
                                                 "VERODE_OPAC_HOST",          "VERODE_AGENCY",
                                                 "VERODE_FAILURE_PAUSE_MS",   "VERODE_SOURCES",
                                                 "VERODE_SOURCE_NLC_PASSWORD"};
    fs::path m_dir;
    std::FILE* m_out = nullptr;
    std::FILE* m_err = nullptr;
    std::string out;
    std::string err;
};

std::string RecordFromOpac(std::string_view agencyUtf8) {
    return marc::RecordBuilder(text::Utf8ToGbk(agencyUtf8), [] { return kNow; })
        .BookDataToBookMarc(text::Utf8ToGbk(test::kBookFieldLinesUtf8));
}

TEST_F(BatchSettings, AUserFileAloneSendsTheRunToItsServiceOpacAndAgency) {
    FakeCatalogue catalogue;
    FakeOpac opac(test::OneBookOpacPages());
    WriteUserFile("[verode]\nservice_host = " + catalogue.Host() + "\nopac_host = " + opac.Host() +
                  "\nagency = 示例市图书馆\nfailure_pause_ms = 0\n");
    const fs::path list = List("978-7-5600-1234-5\r\n");

    ASSERT_EQ(Run({list}), kExitCompleted) << err;
    EXPECT_EQ(test::FileBytes(m_dir / "books_ok.txt"), RecordFromOpac("示例市图书馆") + "\r\n");
    EXPECT_THAT(catalogue.Targets(), Not(IsEmpty()));
    EXPECT_THAT(opac.Targets(), Not(IsEmpty()));

    // A flag still wins over the file.
    ASSERT_EQ(Run({"--agency=旗标馆", list}), kExitCompleted) << err;
    EXPECT_EQ(test::FileBytes(m_dir / "books_ok.txt"), RecordFromOpac("旗标馆") + "\r\n");
}

TEST_F(BatchSettings, ShowConfigTellsEachValueAndItsOrigin) {
    WriteUserFile("# ours\nopac_host = opac.example\nagency = 用户馆\n");
    ::setenv("VERODE_AGENCY", "环境馆", 1);
    ASSERT_EQ(Run({"--show-config", "--failure-pause", "250"}), kExitCompleted) << err;
    const std::string userFile = (m_dir / "verode" / "verode.conf").string();
    EXPECT_THAT(out, HasSubstr("opac_host               = opac.example  （" + userFile + ":2）"));
    EXPECT_THAT(out, HasSubstr("agency                  = 环境馆  （环境变量 VERODE_AGENCY）"));
    EXPECT_THAT(out, HasSubstr("failure_pause_ms        = 250  （参数 --failure-pause）"));
    EXPECT_THAT(out, HasSubstr("service_host            = " + DefaultSettings().serviceHost +
                               "  （内置）"));
    EXPECT_FALSE(fs::exists(m_dir / "books_ok.txt"));
}

// Every source in the order asked, with where it came from; a password, from
// the file or the environment, is set but never shown.
TEST_F(BatchSettings, ShowConfigListsTheSourcesAndHidesTheirPasswords) {
    WriteUserFile("[source nlc]\nurl = z3950://z3950.example.org/BOOKS\npassword = file-pw\n");
    ::setenv("VERODE_SOURCE_NLC_PASSWORD", "env-pw", 1);
    ASSERT_EQ(Run({"--show-config", "--source", "sru://127.0.0.1:8080/sru"}), kExitCompleted)
        << err;
    const std::string userFile = (m_dir / "verode" / "verode.conf").string();
    EXPECT_THAT(out, HasSubstr("\nsources                 = nlc, sru://127.0.0.1:8080/sru, opac  "
                               "（参数 --source）\n"
                               "source nlc              = z3950://z3950.example.org/BOOKS "
                               "password=******  （" +
                               userFile +
                               ":1，环境变量 VERODE_SOURCE_NLC_PASSWORD）\n"
                               "source sru://127.0.0.1:8080/sru = sru://127.0.0.1:8080/sru  "
                               "（参数 --source）\n"
                               "source opac             = "));
    EXPECT_THAT(out + err, Not(HasSubstr("file-pw")));
    EXPECT_THAT(out + err, Not(HasSubstr("env-pw")));
}

TEST_F(BatchSettings, ABadSettingStopsBeforeAnyRequest) {
    using namespace std::string_literals;
    struct Case {
        const char* name;
        std::string userFile;
        std::vector<std::string> flags;
        std::string says;
    };
    const std::string userFile = (m_dir / "verode" / "verode.conf").string();
    const Case cases[] = {
        {"bad number in the file",
         "\nfailure_pause_ms = 20 s\n",
         {},
         userFile + ":2：failure_pause_ms"},
        {"host with a path",
         "service_host = a.example/VeRode.asp\n",
         {},
         userFile + ":1：service_host"},
        {"misspelt key", "agnecy = 馆\n", {}, userFile + ":1：未知的设置项“agnecy”"},
        // Neither reaches the terminal, and the NUL does not cut the reason off.
        {"an escape and a NUL in a value",
         "agency = A\x1b[2J\0B\n"s,
         {},
         userFile + ":1：agency 的值“A\\x1b[2J\\x00B”不可用：不能含控制字符"},
        {"negative pause flag",
         "",
         {"--failure-pause", "-1"},
         "参数 --failure-pause：failure_pause_ms"},
        {"http scheme flag", "", {"--service=http://a.example"}, "参数 --service：service_host"},
        {"unknown export form", "", {"--also", "pdf"}, "参数 --also：also"},
        {"bad --source",
         "",
         {"--source", "http://a.example/sru"},
         "参数 --source：“http://a.example/sru”不可用"},
        {"source section without url",
         "[source nlc]\ntimeout_ms = 9000\n",
         {},
         userFile + ":1：[source nlc] 缺少 url"},
        {"sources naming no section", "sources = nlc, opac\n", {}, userFile + ":1：sources"},
        {"missing extra file",
         "",
         {"--config", (m_dir / "none.conf").string()},
         (m_dir / "none.conf").string()},
    };
    FakeCatalogue catalogue;
    const fs::path list = List("9787503717444\n");
    for (const Case& c : cases) {
        WriteUserFile(c.userFile);
        std::vector<std::string> arguments{"--service", catalogue.Host()};
        arguments.insert(arguments.end(), c.flags.begin(), c.flags.end());
        arguments.push_back(list.string());
        EXPECT_EQ(Run(arguments), kExitBadArguments) << c.name;
        EXPECT_THAT(err, HasSubstr("设置有误")) << c.name;
        EXPECT_THAT(err, HasSubstr(c.says)) << c.name << "\n" << err;
    }
    EXPECT_THAT(catalogue.Targets(), IsEmpty());
    EXPECT_FALSE(fs::exists(m_dir / "books_ok.txt"));
    EXPECT_FALSE(fs::exists(m_dir / "books_not.txt"));
}

TEST_F(BatchSettings, WithoutPasswordOrTerminalItSaysSoInChinese) {
    const fs::path list = List("9787503717444\n");
    // A new session has no controlling terminal, as under cron or CI.
    EXPECT_EXIT(
        {
            ::setsid();
            std::exit(RunBatch({"--user", "reader", list.string()}, stdout, stderr));
        },
        ::testing::ExitedWithCode(kExitBadArguments), "没有密码：请设置环境变量 VERODE_PASSWORD");
}

// A pseudo-terminal: the side the user types on and reads from (`master`),
// and the terminal itself, kept open here too so that its settings can be
// read after the prompt has closed its own descriptor.
struct PseudoTerminal {
    int master = -1;
    int slave = -1;
    std::string name;

    PseudoTerminal() {
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master >= 0 && ::grantpt(master) == 0 && ::unlockpt(master) == 0) {
            name = ::ptsname(master);
            slave = ::open(name.c_str(), O_RDWR | O_NOCTTY);
        }
    }
    ~PseudoTerminal() {
        for (const int fd : {slave, master}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    bool IsOpen() const { return slave >= 0; }

    // What the terminal shows until `text` is among it, or nothing more has
    // come for `quietMs`.
    std::string ReadUntil(std::string_view text, int quietMs = 3000) const {
        std::string shown;
        char buffer[256];
        pollfd ready{master, POLLIN, 0};
        while (shown.find(text) == std::string::npos && ::poll(&ready, 1, quietMs) > 0) {
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n <= 0) {
                break;
            }
            shown.append(buffer, static_cast<size_t>(n));
        }
        return shown;
    }

    bool Echoes() const {
        termios now{};
        return ::tcgetattr(slave, &now) == 0 && (now.c_lflag & ECHO) != 0;
    }
};

// The prompt on a pseudo-terminal: Chinese, the password not echoed, the
// terminal as it was afterwards.
TEST(ReadPassword, PromptsInChineseWithoutEcho) {
    ::unsetenv("VERODE_PASSWORD");
    const PseudoTerminal terminal;
    ASSERT_TRUE(terminal.IsOpen());

    // The password is typed once the prompt is there, or after a while
    // without it, so that a wrong prompt fails the test instead of hanging it.
    std::string shown;
    std::thread typist([&] {
        shown = terminal.ReadUntil("的密码：");
        [[maybe_unused]] const ssize_t w = ::write(terminal.master, "s3cret\n", 7);
    });
    const std::optional<std::string> password = ReadPassword("reader", terminal.name.c_str());
    typist.join();
    shown += terminal.ReadUntil("never shown", 100);

    EXPECT_EQ(password, "s3cret");
    EXPECT_THAT(shown, HasSubstr("请输入用户 reader 的密码："));
    EXPECT_THAT(shown, Not(HasSubstr("s3cret")));
    EXPECT_TRUE(terminal.Echoes());
}

// Ctrl-C (or a hang-up, or kill) at the prompt ends the program as it
// should, but only once the terminal echoes again.
TEST(ReadPassword, AnEndingSignalAtThePromptLeavesTheTerminalEchoing) {
    ::unsetenv("VERODE_PASSWORD");
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(::strsignal(signal));
        const PseudoTerminal terminal;
        ASSERT_TRUE(terminal.IsOpen());
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // As at the program's start: other tests of this process may have
            // caught these signals for a run of their own.
            for (const int ending : {SIGINT, SIGTERM, SIGHUP}) {
                ::signal(ending, SIG_DFL);
            }
            ReadPassword("reader", terminal.name.c_str());
            ::_exit(0);
        }
        ASSERT_THAT(terminal.ReadUntil("的密码："), HasSubstr("的密码："));
        ::kill(child, signal);
        int status = 0;
        pid_t ended = 0;
        for (int i = 0; i < 500 && ended == 0; ++i) {
            ended = ::waitpid(child, &status, WNOHANG);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        if (ended == 0) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            ADD_FAILURE() << "the prompt outlived the signal";
        }
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
        EXPECT_TRUE(terminal.Echoes());
    }
}

}  // namespace
}  // namespace verode::batch
