#pragma once

// A certificate for tests of the service on HTTPS.

#include <string>

namespace verode::service::test {

// A new self-signed certificate for 127.0.0.1 and its key, written as PEM
// files; false when they could not be made.
bool WriteSelfSignedCertificate(const std::string& certificateFile, const std::string& keyFile);

}  // namespace verode::service::test
