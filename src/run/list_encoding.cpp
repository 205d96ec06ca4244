#include "run/list_encoding.h"

#include <cstdio>

#include "text/codepage.h"

namespace verode::run {

namespace {

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeMark = "\xFF\xFE";
constexpr std::string_view kUtf16BeMark = "\xFE\xFF";
constexpr std::size_t kLargestLook = 16 * 1024 * 1024;

bool HasNonAscii(std::string_view bytes) {
    for (const char c : bytes) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            return true;
        }
    }
    return false;
}

}  // namespace

ListForm DetectListForm(std::string_view bytes, ListEncoding setting) {
    if (bytes.starts_with(kUtf16LeMark)) {
        return ListForm::Utf16Le;
    }
    if (bytes.starts_with(kUtf16BeMark)) {
        return ListForm::Utf16Be;
    }
    const bool utf8Mark = bytes.starts_with(kUtf8Mark);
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
            return !bytes.empty() && bytes[0] == '\0' ? ListForm::Utf16Be : ListForm::Utf16Le;
        case ListEncoding::Auto:
            break;
    }
    if (utf8Mark) {
        return ListForm::Utf8;
    }
    if (HasNonAscii(bytes) && text::IsUtf8(bytes) && !text::IsCatalogueText(bytes)) {
        return ListForm::Utf8;
    }
    return ListForm::Gbk;
}

ListForm DetectListFileForm(const std::string& path, ListEncoding setting) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        return ListForm::Gbk;
    }
    std::string bytes;
    char buffer[65536];
    for (std::size_t n;
         bytes.size() < kLargestLook && (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;) {
        bytes.append(buffer, n);
    }
    const bool whole = std::feof(file) != 0;
    std::fclose(file);
    if (!whole) {
        // A character cut in two at the end would make UTF-8 look broken.
        const std::size_t lastLineEnd = bytes.rfind('\n');
        bytes.resize(lastLineEnd == std::string::npos ? 0 : lastLineEnd + 1);
    }
    return DetectListForm(bytes, setting);
}

std::string_view NotFoundPreamble(ListForm form) {
    return form == ListForm::Gbk ? std::string_view() : kUtf8Mark;
}

}  // namespace verode::run
