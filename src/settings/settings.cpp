#include "settings/settings.h"

#include "text/codepage.h"
#include "verode/build_settings.h"

namespace verode {

Settings DefaultSettings() {
    Settings s;
    s.serviceHost = std::string(build::kServiceHost);
    s.opacHost = std::string(build::kOpacHost);
    s.agencyName = text::Utf8ToGbk(build::kAgencyNameUtf8);
    s.contactLine = text::Utf8ToGbk(build::kContactLineUtf8);
    s.failurePauseMs = build::kFailurePauseMs;
    s.httpConnectTimeoutMs = build::kHttpConnectTimeoutMs;
    s.httpTotalTimeoutMs = build::kHttpTotalTimeoutMs;
    return s;
}

}  // namespace verode
