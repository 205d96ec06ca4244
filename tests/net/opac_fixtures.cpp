/*
 * Loads a saved OPAC page and writes the given server into each @SERVER@, so that the page's links
 * lead back to the test's own server.
 */
#include "opac_fixtures.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace verode::test {

std::string ReadOpacFixture(std::string_view name, std::string_view server) {
    const std::string path = std::string(VERODE_FIXTURES_DIR) + "/opac/" + std::string(name);
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("missing fixture " + path);
    }
    std::ostringstream content;
    content << in.rdbuf();
    std::string page = content.str();
    constexpr std::string_view kPlaceholder = "@SERVER@";
    // Resuming behind the inserted text keeps a server name that holds the placeholder from being
    // replaced endlessly.
    for (size_t at = page.find(kPlaceholder); at != std::string::npos;
         at = page.find(kPlaceholder, at + server.size())) {
        page.replace(at, kPlaceholder.size(), server);
    }
    return page;
}

}  // namespace verode::test
