#include "run/list_encoding.h"

#include <cstdio>
#include <memory>
#include <optional>

#include "text/codepage.h"

namespace verode::run {

namespace {

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeMark = "\xFF\xFE";
constexpr std::string_view kUtf16BeMark = "\xFE\xFF";
constexpr std::size_t kLargestLook = 16 * 1024 * 1024;
constexpr std::size_t kPieceBytes = 64 * 1024;

bool HasNonAscii(std::string_view bytes) {
    for (const char c : bytes) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return true;
        }
    }
    return false;
}

// What a byte-order mark or the setting decides alone; nothing when the
// content has to.
std::optional<ListForm> DecideByMarkOrSetting(std::string_view start, ListEncoding setting) {
    if (start.starts_with(kUtf16LeMark)) {
        return ListForm::Utf16Le;
    }
    if (start.starts_with(kUtf16BeMark)) {
        return ListForm::Utf16Be;
    }
    const bool utf8Mark = start.starts_with(kUtf8Mark);
    switch (setting) {
        case ListEncoding::Gbk:
            return ListForm::Gbk;
        case ListEncoding::Utf8:
            return ListForm::Utf8;
        case ListEncoding::Utf16:
            if (utf8Mark) {
                return ListForm::Utf8;
            }
            // Without a mark, a big-endian list shows itself by a zero byte
            // before its first character.
            return !start.empty() && start[0] == '\0' ? ListForm::Utf16Be : ListForm::Utf16Le;
        case ListEncoding::Auto:
            break;
    }
    if (utf8Mark) {
        return ListForm::Utf8;
    }
    return std::nullopt;
}

// The content test, fed piece by piece. Each judgement takes whole characters
// only: a character that a piece's end cuts in two would look broken, so it
// waits for the next piece (three bytes at most).
class ContentCheck {
public:
    void Add(std::string_view piece) {
        m_utf8 = m_utf8 && JudgeWhole(m_utf8Rest, piece, ListForm::Utf8);
        m_catalogue = m_catalogue && JudgeWhole(m_catalogueRest, piece, ListForm::Gbk);
    }

    // Nothing that follows can make the list UTF-8.
    bool Settled() const { return !m_utf8; }

    // `whole`: the pieces were all of the list, so a character cut off at its
    // end is judged as it is; otherwise the look ended inside it.
    bool IsUtf8List(bool whole) {
        if (whole) {
            m_utf8 = m_utf8 && Judge(m_utf8Rest, ListForm::Utf8);
            m_catalogue = m_catalogue && Judge(m_catalogueRest, ListForm::Gbk);
        }
        return m_nonAscii && m_utf8 && !m_catalogue;
    }

private:
    // Judges what `held` and `piece` together hold of whole characters, and
    // keeps the rest. `held` keeps its room from piece to piece.
    bool JudgeWhole(std::string& held, std::string_view piece, ListForm form) {
        held.append(piece);
        const std::size_t length = WholeCharactersLength(held, form);
        const bool ok = Judge(std::string_view(held).substr(0, length), form);
        held.erase(0, length);
        return ok;
    }

    // Text of ASCII alone is both, and needs no conversion to tell.
    bool Judge(std::string_view bytes, ListForm form) {
        if (!HasNonAscii(bytes)) {
            return true;
        }
        m_nonAscii = true;
        return form == ListForm::Utf8 ? text::IsUtf8(bytes) : text::IsCatalogueText(bytes);
    }

    std::string m_utf8Rest;
    std::string m_catalogueRest;
    bool m_nonAscii = false;
    bool m_utf8 = true;
    bool m_catalogue = true;
};

}  // namespace

ListForm DetectListForm(std::string_view bytes, ListEncoding setting) {
    if (const std::optional<ListForm> decided = DecideByMarkOrSetting(bytes, setting)) {
        return *decided;
    }
    // On Auto a list is UTF-8 only when it is well-formed UTF-8, holds
    // non-ASCII bytes and is no readable GBK text.
    ContentCheck check;
    check.Add(bytes);
    return check.IsUtf8List(true) ? ListForm::Utf8 : ListForm::Gbk;
}

ListForm DetectListFileForm(const std::string& path, ListEncoding setting) {
    struct CloseFile {
        void operator()(std::FILE* file) const { std::fclose(file); }
    };
    const std::unique_ptr<std::FILE, CloseFile> file(std::fopen(path.c_str(), "rb"));
    if (file == nullptr) {
        return ListForm::Gbk;
    }
    std::string piece(kPieceBytes, '\0');
    const auto readPiece = [&] {
        return std::string_view(piece.data(),
                                std::fread(piece.data(), 1, piece.size(), file.get()));
    };
    std::string_view read = readPiece();
    if (const std::optional<ListForm> decided = DecideByMarkOrSetting(read, setting)) {
        return *decided;
    }
    ContentCheck check;
    for (std::size_t looked = 0; !read.empty(); read = readPiece()) {
        check.Add(read);
        looked += read.size();
        if (looked >= kLargestLook || check.Settled()) {
            break;
        }
    }
    return check.IsUtf8List(std::feof(file.get()) != 0) ? ListForm::Utf8 : ListForm::Gbk;
}

std::size_t WholeCharactersLength(std::string_view bytes, ListForm form) {
    const auto byteAt = [bytes](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    switch (form) {
        case ListForm::Gbk: {
            // Walked from the start: a lead byte takes the next with it, or
            // three more when that is a digit (GB18030's four-byte form).
            std::size_t at = 0;
            while (at < bytes.size()) {
                std::size_t length = 1;
                if (byteAt(at) >= 0x81 && byteAt(at) <= 0xFE) {
                    const bool digit =
                        at + 1 < bytes.size() && byteAt(at + 1) >= '0' && byteAt(at + 1) <= '9';
                    length = digit ? 4 : 2;
                }
                if (bytes.size() - at < length) {
                    return at;
                }
                at += length;
            }
            return at;
        }
        case ListForm::Utf8: {
            // Only the last sequence can be cut: back over its continuation
            // bytes to its lead, which tells how long it should be.
            for (std::size_t start = bytes.size(); start > 0 && bytes.size() - start < 4;) {
                const unsigned char b = byteAt(--start);
                if ((b & 0xC0) == 0x80) {
                    continue;
                }
                const std::size_t length = b < 0xC0   ? 1
                                           : b < 0xE0 ? 2
                                           : b < 0xF0 ? 3
                                           : b < 0xF8 ? 4
                                                      : 1;
                return bytes.size() - start >= length ? bytes.size() : start;
            }
            return bytes.size();
        }
        case ListForm::Utf16Le:
        case ListForm::Utf16Be: {
            std::size_t length = bytes.size() & ~std::size_t{1};
            if (length >= 2) {
                const unsigned char high =
                    form == ListForm::Utf16Le ? byteAt(length - 1) : byteAt(length - 2);
                if (high >= 0xD8 && high <= 0xDB) {
                    length -= 2;  // the first half of a pair, without the second
                }
            }
            return length;
        }
    }
    return bytes.size();
}

std::string_view NotFoundPreamble(ListForm form) {
    return form == ListForm::Gbk ? std::string_view() : kUtf8Mark;
}

}  // namespace verode::run
