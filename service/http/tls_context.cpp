#include "http/tls_context.h"

#include <openssl/err.h>
#include <openssl/ssl.h>

namespace verode::service {

namespace {

std::string OpenSslError(const std::string& what) {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) {
        return what;
    }
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return what + ": " + text;
}

}  // namespace

std::unique_ptr<TlsContext> TlsContext::FromFiles(const std::string& certificateChain,
                                                  const std::string& privateKey,
                                                  std::string& error) {
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    if (context == nullptr) {
        error = OpenSslError("cannot set up TLS");
        return nullptr;
    }
    std::unique_ptr<TlsContext> result(new TlsContext(context));
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    // Renegotiation lets one client make the server repeat its most costly
    // step at will. A client that ends its sending side without close_notify
    // after its request still reads the answer, as over plain HTTP; OpenSSL 3
    // would take that for an attack on the stream and fail the connection.
    SSL_CTX_set_options(context, SSL_OP_NO_RENEGOTIATION | SSL_OP_CIPHER_SERVER_PREFERENCE |
                                     SSL_OP_IGNORE_UNEXPECTED_EOF);
    // Answers are written on non-blocking sockets, a piece at a time. A
    // connection between records holds no record buffers: kept for its next
    // request it costs some 14 KB instead of 23.
    SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER |
                                  SSL_MODE_RELEASE_BUFFERS);
    if (SSL_CTX_use_certificate_chain_file(context, certificateChain.c_str()) != 1) {
        error = OpenSslError("cannot read the certificate " + certificateChain);
        return nullptr;
    }
    if (SSL_CTX_use_PrivateKey_file(context, privateKey.c_str(), SSL_FILETYPE_PEM) != 1) {
        error = OpenSslError("cannot read the private key " + privateKey);
        return nullptr;
    }
    if (SSL_CTX_check_private_key(context) != 1) {
        error = OpenSslError("the private key does not belong to the certificate");
        return nullptr;
    }
    return result;
}

TlsContext::~TlsContext() {
    SSL_CTX_free(m_context);
}

}  // namespace verode::service
