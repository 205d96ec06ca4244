/*
 * Reads whole files into strings, by path or through an open stdio stream, counting bytes so that
 * zeros survive.
 */
#include "file_bytes.h"

#include <fstream>
#include <iterator>
#include <stdexcept>

namespace verode::test {

std::string FileBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    // A stream that failed to open yields no characters, so the result is empty.
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string FixtureBytes(std::string_view relativePath) {
    const std::filesystem::path path = std::filesystem::path(VERODE_FIXTURES_DIR) / relativePath;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("missing fixture " + path.string());
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string WrittenBytes(std::FILE* file) {
    // A stream just written to must be flushed or repositioned before it may be read.
    std::fflush(file);
    std::rewind(file);
    std::string bytes;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) {
        bytes.append(buffer, n);
    }
    return bytes;
}

}  // namespace verode::test
