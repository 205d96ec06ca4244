#pragma once

// A certificate for test servers on HTTPS at 127.0.0.1, signed by nobody but
// itself, so that a client that checks certificates refuses it.

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

namespace verode::test {

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertificateFree {
    void operator()(X509* certificate) const { X509_free(certificate); }
};

struct SelfSignedCertificate {
    std::unique_ptr<EVP_PKEY, KeyFree> key;
    std::unique_ptr<X509, CertificateFree> certificate;
    explicit operator bool() const { return key && certificate; }
};

// A new key and a certificate for 127.0.0.1 (name and IP address), valid for
// an hour; empty when they could not be made.
SelfSignedCertificate MakeSelfSignedCertificate();

// The same, written as PEM files; false when they could not be made.
bool WriteSelfSignedCertificate(const std::string& certificateFile, const std::string& keyFile);

}  // namespace verode::test
