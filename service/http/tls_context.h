#pragma once

// The server side of TLS: one OpenSSL context with the service's certificate
// chain and private key, shared by every connection.

#include <memory>
#include <string>

using SSL_CTX = struct ssl_ctx_st;

namespace verode::service {

class TlsContext {
public:
    // `error` says why when the result is empty: an unreadable file, a key
    // that does not belong to the certificate.
    static std::unique_ptr<TlsContext> FromFiles(const std::string& certificateChain,
                                                 const std::string& privateKey, std::string& error);
    ~TlsContext();
    TlsContext(const TlsContext&) = delete;
    TlsContext& operator=(const TlsContext&) = delete;

    SSL_CTX* Get() const { return m_context; }

private:
    explicit TlsContext(SSL_CTX* context) : m_context(context) {}
    SSL_CTX* m_context;
};

}  // namespace verode::service
