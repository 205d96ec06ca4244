#include "text/codepage.h"

#include <iconv.h>

#include <cerrno>
#include <optional>
#include <vector>

namespace verode::text {

namespace {

constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";

class Converter {
public:
    Converter(const char* to, const char* from) : m_cd(iconv_open(to, from)) {}
    ~Converter() {
        if (ok()) {
            iconv_close(m_cd);
        }
    }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    bool ok() const { return m_cd != reinterpret_cast<iconv_t>(-1); }

    // Converts `in` into `out`, calling `onBad(out)` for an input unit that
    // cannot be converted and then skipping `badSkip` bytes of input.
    template <typename OnBad>
    void Run(std::string_view in, size_t badSkip, std::string& out, OnBad onBad) {
        char* inPtr = const_cast<char*>(in.data());
        size_t inLeft = in.size();
        char buffer[4096];
        while (inLeft > 0) {
            char* outPtr = buffer;
            size_t outLeft = sizeof buffer;
            const size_t rc = iconv(m_cd, &inPtr, &inLeft, &outPtr, &outLeft);
            const int err = errno;
            out.append(buffer, static_cast<size_t>(outPtr - buffer));
            if (rc != static_cast<size_t>(-1) || err == E2BIG) {
                continue;
            }
            // EILSEQ, or EINVAL for a character cut off by the end of the input.
            onBad(out);
            const size_t skip = badSkip < inLeft ? badSkip : inLeft;
            inPtr += skip;
            inLeft -= skip;
            iconv(m_cd, nullptr, nullptr, nullptr, nullptr);
        }
    }

private:
    iconv_t m_cd;
};

bool IsAscii(std::string_view s) {
    for (const char c : s) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return false;
        }
    }
    return true;
}

// Strict UTF-8 decoding into UTF-32LE bytes; nothing on any malformed input.
std::optional<std::string> DecodeUtf8Strict(std::string_view s) {
    std::string out;
    out.reserve(s.size() * 4);
    size_t i = 0;
    while (i < s.size()) {
        const auto b0 = static_cast<unsigned char>(s[i]);
        char32_t cp = 0;
        size_t length = 0;
        char32_t minimum = 0;
        if (b0 < 0x80) {
            cp = b0;
            length = 1;
        } else if (b0 >= 0xC2 && b0 <= 0xDF) {
            cp = b0 & 0x1F;
            length = 2;
            minimum = 0x80;
        } else if (b0 >= 0xE0 && b0 <= 0xEF) {
            cp = b0 & 0x0F;
            length = 3;
            minimum = 0x800;
        } else if (b0 >= 0xF0 && b0 <= 0xF4) {
            cp = b0 & 0x07;
            length = 4;
            minimum = 0x10000;
        } else {
            return std::nullopt;
        }
        if (s.size() - i < length) {
            return std::nullopt;
        }
        for (size_t k = 1; k < length; ++k) {
            const auto b = static_cast<unsigned char>(s[i + k]);
            if ((b & 0xC0) != 0x80) {
                return std::nullopt;
            }
            cp = (cp << 6) | (b & 0x3F);
        }
        if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            return std::nullopt;
        }
        for (int shift = 0; shift < 32; shift += 8) {
            out.push_back(static_cast<char>((cp >> shift) & 0xFF));
        }
        i += length;
    }
    return out;
}

}  // namespace

std::string Utf8ToGbk(std::string_view utf8) {
    if (IsAscii(utf8)) {
        return std::string(utf8);
    }
    const std::optional<std::string> wide = DecodeUtf8Strict(utf8);
    if (!wide) {
        return {};
    }
    // One converter per thread for the program's life: opening one costs
    // more than converting a log line.
    thread_local Converter converter("GBK", "UTF-32LE");
    if (!converter.ok()) {
        return {};
    }
    std::string out;
    out.reserve(utf8.size());
    converter.Run(*wide, 4, out, [](std::string& o) { o.push_back('?'); });
    return out;
}

std::string GbkToUtf8(std::string_view gbk) {
    if (IsAscii(gbk)) {
        return std::string(gbk);
    }
    std::string out;
    out.reserve(gbk.size() * 3 / 2);
    thread_local Converter converter("UTF-8", "GBK");
    if (!converter.ok()) {
        for (const char c : gbk) {
            if (static_cast<unsigned char>(c) < 0x80) {
                out.push_back(c);
            } else {
                out.append(kReplacementUtf8);
            }
        }
        return out;
    }
    converter.Run(gbk, 1, out, [](std::string& o) { o.append(kReplacementUtf8); });
    return out;
}

}  // namespace verode::text
