// The builder as a whole process, for timing beside yaz-marcdump: reads texts
// of field lines and writes one record a line (record, CR LF), as a run writes
// its records file. A record the builder refuses gives an empty line.
//
//   verode_build_records IN OUT
//
// IN holds one text after another, each as its length in decimal, LF, and that
// many bytes, so that any byte can stand in a text. The clock is fixed, so the
// output of one input is always the same bytes.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>

#include "marc/record_builder.h"

namespace {

std::string ReadAll(const char* path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        return {};
    }
    std::string bytes(static_cast<size_t>(in.tellg()), '\0');
    in.seekg(0);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: verode_build_records IN OUT\n";
        return 2;
    }
    const std::string input = ReadAll(argv[1]);
    std::FILE* out = std::fopen(argv[2], "wb");
    if (out == nullptr) {
        std::cerr << "cannot write " << argv[2] << "\n";
        return 1;
    }
    verode::marc::RecordBuilder builder(
        "AGENCY", [] { return verode::marc::LocalDateTime{2026, 1, 2, 3, 4, 5}; });
    std::string_view rest = input;
    long records = 0;
    while (!rest.empty()) {
        const size_t newline = rest.find('\n');
        char* end = nullptr;
        const std::string digits(rest.substr(0, newline));
        const unsigned long length = std::strtoul(digits.c_str(), &end, 10);
        if (newline == std::string_view::npos || end == digits.c_str() || *end != '\0' ||
            length > rest.size() - newline - 1) {
            std::cerr << "malformed input after " << records << " texts\n";
            std::fclose(out);
            return 1;
        }
        const std::string record = builder.BookDataToBookMarc(rest.substr(newline + 1, length));
        rest.remove_prefix(newline + 1 + length);
        std::fwrite(record.data(), 1, record.size(), out);
        std::fputs("\r\n", out);
        ++records;
    }
    return std::fclose(out) == 0 ? 0 : 1;
}
