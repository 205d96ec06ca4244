#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <chrono>
#include <memory>
#include <thread>

#include "net/page_fetch.h"

namespace verode::net {
namespace {

struct KeyDeleter {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertDeleter {
    void operator()(X509* cert) const { X509_free(cert); }
};

// A certificate for 127.0.0.1 that nobody vouches for but itself.
std::pair<std::unique_ptr<EVP_PKEY, KeyDeleter>, std::unique_ptr<X509, CertDeleter>>
SelfSignedCertificate() {
    std::unique_ptr<EVP_PKEY, KeyDeleter> key(EVP_EC_gen("P-256"));
    std::unique_ptr<X509, CertDeleter> cert(X509_new());
    if (!key || !cert) {
        return {};
    }
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 3600);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    X509_set_issuer_name(cert.get(), name);
    if (X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) {
        return {};
    }
    return {std::move(key), std::move(cert)};
}

TEST(FetchUrl, RefusesAnHttpsServerWithAnUntrustedCertificate) {
    auto [key, cert] = SelfSignedCertificate();
    ASSERT_TRUE(key && cert);
    httplib::SSLServer server(cert.get(), key.get());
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
