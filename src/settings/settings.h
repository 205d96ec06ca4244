#pragma once

#include <string>

namespace verode {

// The tool's fixed values, handed to the code that needs them so that tests
// (and the batch program) can run against their own service and OPAC.
struct Settings {
    std::string serviceHost;  // host[:port]; "https://host[:port]" for a service with TLS
    std::string opacHost;
    std::string agencyName;   // GBK
    std::string contactLine;  // GBK
    int failurePauseMs = 0;
    int httpConnectTimeoutMs = 0;
    int httpTotalTimeoutMs = 0;
};

// The values this build was configured with, texts converted to GBK.
Settings DefaultSettings();

}  // namespace verode
