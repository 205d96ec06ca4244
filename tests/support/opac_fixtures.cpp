/*
 * Loads OPAC pages and fills in the server's origin.
 */
#include "opac_fixtures.h"

#include "file_bytes.h"

namespace verode::test {

std::string ReadOpacFixture(std::string_view name, std::string_view server) {
    std::string page = FixtureBytes("opac/" + std::string(name));
    constexpr std::string_view kPlaceholder = "@SERVER@";
    // The search resumes after the inserted text, so a replacement is never searched again.
    for (size_t at = page.find(kPlaceholder); at != std::string::npos;
         at = page.find(kPlaceholder, at + server.size())) {
        page.replace(at, kPlaceholder.size(), server);
    }
    return page;
}

}  // namespace verode::test
