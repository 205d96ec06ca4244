/*
 * Makes a P-256 key and a certificate signed with it, in memory or written out as two PEM files.
 * Smart pointers own the OpenSSL objects, so each early return frees what was made so far and
 * hands back an empty pair.
 */
#include "test_certificate.h"

#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstdio>

namespace verode::test {

namespace {

// unique_ptr calls its deleter only for a pointer that is not null, so a failed fopen never
// reaches fclose.
struct FileClose {
    void operator()(std::FILE* file) const { std::fclose(file); }
};

}  // namespace

SelfSignedCertificate MakeSelfSignedCertificate() {
    SelfSignedCertificate made{std::unique_ptr<EVP_PKEY, KeyFree>(EVP_EC_gen("P-256")),
                               std::unique_ptr<X509, CertificateFree>(X509_new())};
    if (!made) {
        return {};
    }
    X509* cert = made.certificate.get();
    // X.509 counts versions from zero: 2 means version 3, which extensions require.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    // Offsets in seconds from now: valid from 0 to 3600.
    X509_gmtime_adj(X509_getm_notBefore(cert), 0);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, made.key.get());
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
    // Issuer and subject are the same name, as self-signing requires.
    X509_set_issuer_name(cert, name);
    X509V3_CTX context;
    X509V3_set_ctx_nodb(&context);
    X509V3_set_ctx(&context, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* altName =
        X509V3_EXT_conf_nid(nullptr, &context, NID_subject_alt_name, "IP:127.0.0.1");
    if (altName == nullptr) {
        return {};
    }
    // The certificate takes a copy, so the extension is still ours to free.
    X509_add_ext(cert, altName, -1);
    X509_EXTENSION_free(altName);
    // Signing comes last because the signature covers all the fields set above; the call returns
    // the signature's size, or 0 on failure.
    if (X509_sign(cert, made.key.get(), EVP_sha256()) == 0) {
        return {};
    }
    return made;
}

bool WriteSelfSignedCertificate(const std::string& certificateFile, const std::string& keyFile) {
    const SelfSignedCertificate made = MakeSelfSignedCertificate();
    if (!made) {
        return false;
    }
    const std::unique_ptr<std::FILE, FileClose> certOut(std::fopen(certificateFile.c_str(), "w"));
    const std::unique_ptr<std::FILE, FileClose> keyOut(std::fopen(keyFile.c_str(), "w"));
    // The && order keeps PEM writing from starting unless both files are open. Without a cipher
    // the key is written unencrypted, so a server can load it without a passphrase.
    return certOut && keyOut && PEM_write_X509(certOut.get(), made.certificate.get()) == 1 &&
           PEM_write_PrivateKey(keyOut.get(), made.key.get(), nullptr, nullptr, 0, nullptr,
                                nullptr) == 1;
}

}  // namespace verode::test
