#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <thread>

#include "net/page_fetch.h"
#include "test_certificate.h"

namespace verode::net {
namespace {

TEST(FetchUrl, RefusesAnHttpsServerWithAnUntrustedCertificate) {
    const test::SelfSignedCertificate made = test::MakeSelfSignedCertificate();
    ASSERT_TRUE(made);
    httplib::SSLServer server(made.certificate.get(), made.key.get());
    ASSERT_TRUE(server.is_valid());
    bool served = false;
    server.Get(".*", [&](const httplib::Request&, httplib::Response& response) {
        served = true;
        response.set_content("[OK]1.3", "text/plain");
    });
    const int port = server.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port, 0);
    std::thread thread([&] { server.listen_after_bind(); });
    struct Stop {
        httplib::SSLServer& server;
        std::thread& thread;
        ~Stop() {
            server.stop();
            thread.join();
        }
    } stop{server, thread};
    while (!server.is_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    // Generous: the handshake under a sanitizer on a loaded machine takes
    // seconds, and the refusal must come from the certificate, not the clock.
    FetchOptions options;
    options.connectTimeoutMs = 30000;
    options.totalTimeoutMs = 30000;
    const FetchResult result = FetchUrl(
        "https://127.0.0.1:" + std::to_string(port) + "/VeRode.asp?fun=ver", false, options);
    EXPECT_EQ(result.error, FetchError::Tls) << result.detail;
    EXPECT_EQ(result.body, "");
    EXPECT_FALSE(served);
}

}  // namespace
}  // namespace verode::net
