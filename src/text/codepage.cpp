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

    // Converts `in` into `out`. For an input unit that cannot be converted,
    // `onBad(out, rest)` is told the input from that unit on and answers how
    // many bytes to skip.
    template <typename OnBad>
    void Run(std::string_view in, std::string& out, OnBad onBad) {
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
            const size_t badSkip = onBad(out, std::string_view(inPtr, inLeft));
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

// The whole of `in` converted, or nothing when any of it cannot be.
std::optional<std::string> ConvertWhole(Converter& converter, std::string_view in) {
    bool whole = true;
    std::string out;
    converter.Run(in, out, [&whole](std::string&, std::string_view rest) {
        whole = false;
        return rest.size();
    });
    if (!whole) {
        return std::nullopt;
    }
    return out;
}

void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

bool InRange(unsigned char b, unsigned char low, unsigned char high) {
    return b >= low && b <= high;
}

// How many bytes of GB18030 sequence `rest` begins with that GBK could not
// read: four for the four-byte form, two for a pair, none for anything else.
size_t Gb18030UnitLength(std::string_view rest) {
    if (rest.size() < 2 || !InRange(static_cast<unsigned char>(rest[0]), 0x81, 0xFE)) {
        return 0;
    }
    const auto second = static_cast<unsigned char>(rest[1]);
    if (InRange(second, 0x30, 0x39)) {
        const bool four = rest.size() >= 4 &&
                          InRange(static_cast<unsigned char>(rest[2]), 0x81, 0xFE) &&
                          InRange(static_cast<unsigned char>(rest[3]), 0x30, 0x39);
        return four ? 4 : 0;
    }
    return InRange(second, 0x40, 0x7E) || InRange(second, 0x80, 0xFE) ? 2 : 0;
}

// Catalogue text to UTF-8; false when some byte had to become U+FFFD.
bool DecodeCatalogueText(std::string_view in, std::string& out) {
    if (IsAscii(in)) {
        out.assign(in);
        return true;
    }
    out.reserve(in.size() * 3 / 2);
    // One pair of converters per thread for the program's life: opening them
    // costs more than converting a log line.
    thread_local Converter gbk("UTF-8", "GBK");
    thread_local Converter gb18030("UTF-32LE", "GB18030");
    if (!gbk.ok() || !gb18030.ok()) {
        for (const char c : in) {
            if (static_cast<unsigned char>(c) < 0x80) {
                out.push_back(c);
            } else {
                out.append(kReplacementUtf8);
            }
        }
        return false;
    }
    bool clean = true;
    gbk.Run(in, out, [&](std::string& o, std::string_view rest) -> size_t {
        const size_t length = Gb18030UnitLength(rest);
        if (length > 0) {
            const std::optional<std::string> wide = ConvertWhole(gb18030, rest.substr(0, length));
            if (wide && wide->size() == 4) {
                char32_t cp = 0;
                for (int k = 3; k >= 0; --k) {
                    cp = (cp << 8) | static_cast<unsigned char>((*wide)[static_cast<size_t>(k)]);
                }
                // GB18030 gives the user-defined areas private-use characters;
                // they hold nothing a reader could show, so they stay marked as
                // unreadable, as GBK alone leaves them.
                const bool privateUse = cp >= 0xE000 && cp <= 0xF8FF;
                if (!privateUse) {
                    AppendUtf8(o, cp);
                    return length;
                }
            }
        }
        clean = false;
        o.append(kReplacementUtf8);
        return 1;
    });
    return clean;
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
    converter.Run(*wide, out, [](std::string& o, std::string_view) -> size_t {
        o.push_back('?');
        return 4;
    });
    return out;
}

std::string Utf8ToGb18030(std::string_view utf8) {
    if (IsAscii(utf8)) {
        return std::string(utf8);
    }
    const std::optional<std::string> wide = DecodeUtf8Strict(utf8);
    if (!wide) {
        return {};
    }
    // GBK first, so that every character GBK has keeps exactly the bytes the
    // catalogue and the service have always used for it.
    thread_local Converter gbk("GBK", "UTF-32LE");
    thread_local Converter gb18030("GB18030", "UTF-32LE");
    if (!gbk.ok() || !gb18030.ok()) {
        return {};
    }
    std::string out;
    out.reserve(utf8.size());
    gbk.Run(*wide, out, [](std::string& o, std::string_view rest) -> size_t {
        const std::optional<std::string> sequence = ConvertWhole(gb18030, rest.substr(0, 4));
        o.append(sequence ? *sequence : "?");
        return 4;
    });
    return out;
}

std::string GbkToUtf8(std::string_view gbk) {
    std::string out;
    DecodeCatalogueText(gbk, out);
    return out;
}

bool IsCatalogueText(std::string_view text) {
    std::string out;
    return DecodeCatalogueText(text, out);
}

std::optional<std::string> Utf16ToUtf8(std::string_view utf16, bool bigEndian) {
    if (utf16.size() % 2 != 0) {
        return std::nullopt;
    }
    const auto unitAt = [&](size_t i) -> char32_t {
        const auto first = static_cast<unsigned char>(utf16[i]);
        const auto second = static_cast<unsigned char>(utf16[i + 1]);
        return bigEndian ? (first << 8) | second : (second << 8) | first;
    };
    std::string out;
    out.reserve(utf16.size() * 3 / 2);
    for (size_t i = 0; i < utf16.size(); i += 2) {
        char32_t cp = unitAt(i);
        const char32_t next = i + 4 <= utf16.size() ? unitAt(i + 2) : 0;
        if (cp >= 0xD800 && cp <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (next - 0xDC00);
            i += 2;
        } else if (cp >= 0xD800 && cp <= 0xDFFF) {
            cp = 0xFFFD;  // half of a pair without its other half
        }
        AppendUtf8(out, cp);
    }
    return out;
}

bool IsUtf8(std::string_view text) {
    return IsAscii(text) || DecodeUtf8Strict(text).has_value();
}

std::size_t FindInCatalogueText(std::string_view text, char ascii, std::size_t from) {
    for (std::size_t i = from; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (text[i] == ascii) {
            return i;
        }
        // A lead byte takes the next one with it. GB18030's four-byte
        // sequences are two such steps: their second and fourth bytes are
        // digits, their third a lead byte again.
        if (byte >= 0x81 && byte <= 0xFE) {
            ++i;
        }
    }
    return std::string_view::npos;
}

}  // namespace verode::text
