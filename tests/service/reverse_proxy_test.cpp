// Two service instances behind one nginx, as a service for many libraries
// runs: the balancer sends each request to either, and the answers are
// those of one service.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "net/service_protocol.h"
#include "service_fixture.h"

// Each test starts two RunningService instances on one store, writes an nginx configuration that
// names their ports, and sends its requests to nginx's port instead of theirs. What must hold
// across the instances, an account's allowance and the anonymous count per client address, is then
// checked through nginx or in the store itself. The services must be up before Nginx is
// constructed, because its readiness probe is answered by one of them. As the last local declared,
// nginx is also stopped first.
extern char** environ;

namespace verode::service {
namespace {

using namespace verode::net;
using test::Fetch;
using test::RunningService;
using test::StoreKind;
using test::TestClock;

// An absolute path, because posix_spawn does not search PATH.
constexpr const char* kNginx = "/usr/sbin/nginx";

// nginx from Debian in the foreground, with every file it writes inside
// `folder`, proxying 127.0.0.1:<port> to the given upstream ports.
class Nginx {
public:
    // A constructor cannot report failure through a gtest assertion, so both a failed spawn and a
    // missed deadline leave m_ready false, and the test must check Ready() before using the port.
    Nginx(const std::filesystem::path& folder, const std::vector<int>& upstreams) {
        m_port = test::FreeLoopbackPort();
        const std::string dir = folder.string();
        std::ofstream conf(folder / "nginx.conf");
        if (::geteuid() == 0) {
            conf << "user root;\n";  // the workers write the temporary folders below
        }
        // Each worker keeps its own round-robin position unless the upstream has a shared zone, so
        // a single worker makes the alternation between instances predictable.
        conf << "worker_processes 1;\n"
             << "error_log " << dir << "/error.log;\n"
             << "pid " << dir << "/nginx.pid;\n"
             << "events { worker_connections 256; }\n"
             << "http {\n"
             << "  access_log off;\n"
             << "  client_body_temp_path " << dir << "/body;\n"
             << "  proxy_temp_path " << dir << "/proxy;\n"
             << "  fastcgi_temp_path " << dir << "/fastcgi;\n"
             << "  uwsgi_temp_path " << dir << "/uwsgi;\n"
             << "  scgi_temp_path " << dir << "/scgi;\n"
             << "  upstream catalogue {\n";
        // Without weights or a balancing method nginx takes the servers in turn.
        for (const int port : upstreams) {
            conf << "    server 127.0.0.1:" << port << ";\n";
        }
        conf << "  }\n"
             << "  server {\n"
             << "    listen 127.0.0.1:" << m_port << ";\n"
             << "    location / {\n"
             << "      proxy_pass http://catalogue;\n"
             // Without it nginx passes the client's own header on unchanged,
             // and a client would name itself.
             << "      proxy_set_header X-Forwarded-For $proxy_add_x_forwarded_for;\n"
             << "    }\n"
             << "  }\n"
             << "}\n";
        // Closing flushes the stream; nginx could otherwise read a truncated configuration.
        conf.close();
        const std::string confPath = (folder / "nginx.conf").string();
        // With "daemon off" the spawned process stays nginx's master, so m_pid is the process the
        // destructor must signal and reap.
        std::vector<std::string> args = {kNginx, "-p", dir, "-c", confPath, "-g", "daemon off;"};
        // The pointers lead into the strings of args, which must stay alive and unchanged until
        // posix_spawn returns.
        std::vector<char*> argv;
        for (std::string& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        // posix_spawn returns an error number, and the pid is unspecified after a failure, so it
        // is set back to 0 for the destructor.
        if (posix_spawn(&m_pid, kNginx, nullptr, nullptr, argv.data(), environ) != 0) {
            m_pid = 0;
            return;
        }
        // Up once it answers.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // The probe passes through the proxy, so a 200 shows that nginx listens and that an
        // instance behind it answers.
        while (std::chrono::steady_clock::now() < deadline) {
            if (test::RawGet(m_port, "/VeRode.asp?fun=ver").status == 200) {
                m_ready = true;
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    }
    // Waiting after SIGTERM reaps the child, so no zombie is left and the master has exited before
    // the services and the folder go away.
    ~Nginx() {
        if (m_pid > 0) {
            ::kill(m_pid, SIGTERM);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    // A copy would signal and reap the same process a second time.
    Nginx(const Nginx&) = delete;
    Nginx& operator=(const Nginx&) = delete;

    bool Ready() const { return m_ready; }
    int Port() const { return m_port; }

private:
    // 0 means no child; kill with pid 0 would signal the test's whole process group.
    pid_t m_pid = 0;
    int m_port = 0;
    bool m_ready = false;
};

class ReverseProxyTest : public test::EveryStoreTest {
protected:
    // GTEST_SKIP returns from here, so without nginx the base SetUp is not reached and the test
    // body does not run.
    void SetUp() override {
        if (!std::filesystem::exists(kNginx)) {
            GTEST_SKIP() << "nginx not installed (package nginx-light)";
        }
        EveryStoreTest::SetUp();
    }

    // Both instances read this one clock, so they agree on the current day.
    TestClock m_clock;
};

TEST_P(ReverseProxyTest, TwoInstancesBehindNginxAnswerAsOneService) {
    constexpr std::int64_t kLeft = 200;
    m_db.AddAccount("lib01", "pw", "", "2027-12-31", kLeft);
    m_db.AddBook(1, "978-7-5366-9293-0", "Santi");
    // Told apart by their ver answer only, to see that both serve.
    RunningService first(m_db.Path(), m_clock.AsClock(), {"1.3", 20});
    RunningService second(m_db.Path(), m_clock.AsClock(), {"1.4", 20});
    Nginx nginx(m_db.Folder(), {first.Port(), second.Port()});
    ASSERT_TRUE(nginx.Ready()) << "nginx did not start; see " << m_db.Folder() / "error.log";
    const std::string base = ServiceBaseAddress("127.0.0.1:" + std::to_string(nginx.Port()));
    std::set<std::string> versions;
    // Taken in turn, four requests reach each instance twice, wherever the readiness probe left
    // the rotation.
    for (int i = 0; i < 4; ++i) {
        versions.insert(Fetch(base + "fun=ver"));
    }
    EXPECT_EQ(versions, (std::set<std::string>{"[OK]1.3", "[OK]1.4"}));

    EXPECT_EQ(ReadLoginAnswer(Fetch(BuildLoginRequest(base, "lib01", "pw"))).allowance, kLeft);
    // The exact total catches both errors: more than 200 records would mean that the instances
    // spent the same unit twice, fewer that units were lost.
    const test::Spending spent =
        test::SpendUntilZero({BuildIsbnRequest(base, "lib01", "pw", 0, "9787536692930")}, 8);
    EXPECT_EQ(spent.other, 0);
    EXPECT_EQ(spent.records, kLeft);
    EXPECT_EQ(ReadLoginAnswer(Fetch(BuildLoginRequest(base, "lib01", "pw"))).allowance, 0);
}

TEST_P(ReverseProxyTest, BehindNginxEachClientIsCountedAsItselfWhateverItClaims) {
    m_db.AddBook(1, "978-7-5366-9293-0", "Santi");
    ServerOptions trusting = RunningService::Small();
    trusting.trustedProxies = {"127.0.0.1"};
    RunningService first(m_db.Path(), m_clock.AsClock(), {"1.3", 20}, trusting);
    RunningService second(m_db.Path(), m_clock.AsClock(), {"1.3", 20}, trusting);
    Nginx nginx(m_db.Folder(), {first.Port(), second.Port()});
    ASSERT_TRUE(nginx.Ready()) << "nginx did not start; see " << m_db.Folder() / "error.log";
    const std::string isbn = "/VeRode.asp?fun=isbn&code=&pass=&db=0&isbn=9787536692930";
    struct Case {
        const char* from;
        std::string header;  // what the client itself sends
    };
    const Case cases[] = {
        {"127.0.0.2", ""},
        {"127.0.0.3", "X-Forwarded-For: 198.51.100.9\r\n"},
        {"127.0.0.4", "X-Forwarded-For: 127.0.0.1, 127.0.0.1\r\n"},
    };
    // A client's two requests go to different instances, so the count of 2 below is reached only
    // if both add to the same record in the store.
    for (const Case& c : cases) {
        for (int i = 0; i < 2; ++i) {
            const test::RawAnswer answer = test::RawSend(
                nginx.Port(),
                "GET " + isbn + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + c.header + "\r\n",
                c.from);
            EXPECT_EQ(answer.body.substr(0, 6), "[OK]00") << c.from;
        }
    }
    auto store = m_db.Open();
    for (const Case& c : cases) {
        EXPECT_EQ(store->AnonymousUsed(c.from, "2027-06-15"), 2) << c.from;
    }
    // Neither the address a client claimed nor the proxy's own may have been charged.
    EXPECT_EQ(store->AnonymousUsed("198.51.100.9", "2027-06-15"), 0);
    EXPECT_EQ(store->AnonymousUsed("127.0.0.1", "2027-06-15"), 0);
}

INSTANTIATE_TEST_SUITE_P(Stores, ReverseProxyTest,
                         ::testing::Values(StoreKind::Sqlite, StoreKind::Postgres),
                         [](const auto& info) { return test::StoreKindName(info.param); });

}  // namespace
}  // namespace verode::service
