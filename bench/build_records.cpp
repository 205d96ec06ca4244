// The builder as a whole process, for timing beside yaz-marcdump: reads texts
// of field lines and writes one record a line (record, CR LF), as a run writes
// its records file. A record the builder refuses gives an empty line.
//
//   verode_build_records IN OUT
//
// IN holds one text after another, each as its length in decimal, LF, and that
// many bytes, so that any byte can stand in a text. The clock is fixed, so the
// output of one input is always the same bytes.

#include <charconv>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "marc/record_builder.h"

namespace {

// Reads the input a block at a time into one reused buffer: reading a large
// file whole would cost a page fault for every 4 KiB of it, more than the
// building itself.
class TextReader {
public:
    explicit TextReader(std::FILE* in) : m_in(in) {}

    // The next text, valid until the next call; nothing at the end of the
    // input; `malformed` when the input does not follow its format.
    std::optional<std::string_view> Next(bool& malformed) {
        malformed = false;
        for (;;) {
            const std::string_view rest(m_buffer.data() + m_at, m_end - m_at);
            const size_t newline = rest.find('\n');
            if (newline != std::string_view::npos) {
                size_t length = 0;
                const auto [digitsEnd, error] =
                    std::from_chars(rest.data(), rest.data() + newline, length);
                if (error != std::errc() || digitsEnd != rest.data() + newline) {
                    malformed = true;
                    return std::nullopt;
                }
                if (newline + 1 + length <= rest.size()) {
                    m_at += newline + 1 + length;
                    return rest.substr(newline + 1, length);
                }
                if (newline + 1 + length > m_buffer.size()) {
                    m_buffer.resize(newline + 1 + length);
                }
            }
            if (!Fill()) {
                malformed = m_at != m_end;
                return std::nullopt;
            }
        }
    }

private:
    // Moves what is left to the front and reads behind it; false when
    // nothing more comes.
    bool Fill() {
        std::memmove(m_buffer.data(), m_buffer.data() + m_at, m_end - m_at);
        m_end -= m_at;
        m_at = 0;
        const size_t read = std::fread(m_buffer.data() + m_end, 1, m_buffer.size() - m_end, m_in);
        m_end += read;
        return read > 0;
    }

    std::FILE* m_in;
    std::string m_buffer = std::string(size_t{1} << 20, '\0');
    size_t m_at = 0;
    size_t m_end = 0;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: verode_build_records IN OUT\n";
        return 2;
    }
    std::FILE* in = std::fopen(argv[1], "rb");
    if (in == nullptr) {
        std::cerr << "cannot read " << argv[1] << "\n";
        return 1;
    }
    std::FILE* out = std::fopen(argv[2], "wb");
    if (out == nullptr) {
        std::cerr << "cannot write " << argv[2] << "\n";
        return 1;
    }
    verode::marc::RecordBuilder builder(
        "AGENCY", [] { return verode::marc::LocalDateTime{2026, 1, 2, 3, 4, 5}; });
    TextReader reader(in);
    long records = 0;
    bool malformed = false;
    while (const std::optional<std::string_view> text = reader.Next(malformed)) {
        const std::string record = builder.BookDataToBookMarc(*text);
        std::fwrite(record.data(), 1, record.size(), out);
        std::fputs("\r\n", out);
        ++records;
    }
    std::fclose(in);
    if (malformed) {
        std::cerr << "malformed input after " << records << " texts\n";
        std::fclose(out);
        return 1;
    }
    return std::fclose(out) == 0 ? 0 : 1;
}
