/*
 * Makes real HTTPS requests over loopback to see that a server's certificate is checked and that a
 * private authority can be added. PrivateHttpsServer answers on a thread of its own with a
 * self-signed certificate, and its served flag shows whether a request got past the handshake.
 * Without an authority a fetch must end in a TLS error; with the server's certificate written to a
 * PEM file and named in caFile, it must bring the page.
 */
#include <gtest/gtest.h>
#include <httplib.h>

#include <openssl/pem.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <thread>

#include "net/page_fetch.h"
#include "test_certificate.h"

namespace verode::net {
namespace {

// An HTTPS server at 127.0.0.1 with a certificate of its own, as a library
// whose service has a private certificate authority runs it.
class PrivateHttpsServer {
public:
    PrivateHttpsServer()
        : m_made(test::MakeSelfSignedCertificate()),
          m_server(m_made.certificate.get(), m_made.key.get()) {
        // The pattern takes any path, so a GET that gets through the handshake sets the flag
        // whatever its address.
        m_server.Get(".*", [this](const httplib::Request&, httplib::Response& response) {
            m_served = true;
            response.set_content("[OK]1.3", "text/plain");
        });
        // Bound before the thread starts, so that m_port is set by the time Url() can be called.
        // The system picks a free port, which lets two servers run in one test.
        m_port = m_server.bind_to_any_port("127.0.0.1");
        m_thread = std::thread([this] { m_server.listen_after_bind(); });
        // Keeps a test's first request, and the stop() in the destructor, from coming before the
        // server listens.
        while (!m_server.is_running()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    ~PrivateHttpsServer() {
        m_server.stop();
        m_thread.join();
    }
    PrivateHttpsServer(const PrivateHttpsServer&) = delete;
    PrivateHttpsServer& operator=(const PrivateHttpsServer&) = delete;

    std::string Url() const {
        return "https://127.0.0.1:" + std::to_string(m_port) + "/VeRode.asp?fun=ver";
    }
    bool Served() const { return m_served; }
    // The certificate as a PEM file: the authority a client is told to trust.
    std::string WriteAuthority(const std::filesystem::path& file) const {
        FILE* out = std::fopen(file.c_str(), "w");
        PEM_write_X509(out, m_made.certificate.get());
        std::fclose(out);
        return file.string();
    }

private:
    // Declared ahead of m_server: members are built in this order, and the server is constructed
    // from this certificate and key.
    test::SelfSignedCertificate m_made;
    httplib::SSLServer m_server;
    // Set on the server's side and read by the test's thread, hence atomic.
    std::atomic<bool> m_served = false;
    int m_port = 0;
    std::thread m_thread;
};

// Generous: the handshake under a sanitizer on a loaded machine takes
// seconds, and a refusal must come from the certificate, not the clock.
FetchOptions PatientOptions() {
    FetchOptions options;
    options.connectTimeoutMs = 30000;
    options.totalTimeoutMs = 30000;
    return options;
}

TEST(FetchUrl, RefusesAnHttpsServerWithAnUntrustedCertificate) {
    const PrivateHttpsServer server;
    const FetchResult result = FetchUrl(server.Url(), false, PatientOptions());
    EXPECT_EQ(result.error, FetchError::Tls) << result.detail;
    EXPECT_EQ(result.body, "");
    EXPECT_FALSE(server.Served());
}

TEST(FetchUrl, TrustsAServerOfTheAuthorityItIsGivenAndStillChecksTheOthers) {
    const PrivateHttpsServer server;
    const PrivateHttpsServer stranger;
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("verode-ca-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    FetchOptions options = PatientOptions();
    options.caFile = server.WriteAuthority(folder / "library-ca.pem");

    HttpSession session(options);
    const FetchResult trusted = session.Fetch(server.Url(), false);
    EXPECT_TRUE(trusted) << trusted.detail;
    EXPECT_EQ(trusted.body, "[OK]1.3");
    // The same session must still refuse the second server, whose certificate is not the one in
    // caFile: one trusted authority does not switch the check off.
    EXPECT_EQ(session.Fetch(stranger.Url(), false).error, FetchError::Tls);
    EXPECT_FALSE(stranger.Served());
    std::filesystem::remove_all(folder);
}

TEST(MakePageFetcher, TellsWhatItsLastRequestFailedOf) {
    const PrivateHttpsServer server;
    Settings settings;
    settings.httpConnectTimeoutMs = 30000;
    settings.httpTotalTimeoutMs = 30000;
    // Shared by both fetchers below, so the later success has to clear the error and detail that
    // the refusal left in it.
    const auto trouble = std::make_shared<FetchTrouble>();
    const PageFetcher fetch = MakePageFetcher(settings, trouble);

    EXPECT_EQ(fetch(server.Url(), false), "");
    EXPECT_EQ(trouble->LastError(), FetchError::Tls);
    EXPECT_NE(trouble->LastDetail(), "");

    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("verode-ca2-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    settings.caFile = server.WriteAuthority(folder / "library-ca.pem");
    const PageFetcher trusting = MakePageFetcher(settings, trouble);
    EXPECT_EQ(trusting(server.Url(), false), "[OK]1.3");
    EXPECT_EQ(trouble->LastError(), FetchError::None);
    EXPECT_EQ(trouble->LastDetail(), "");
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace verode::net
