#include "run/text_files.h"

#include "run/disk_sync.h"
#include "text/byte_string.h"
#include "text/codepage.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace verode::run {

namespace {

std::string Describe(const std::string& path, int err) {
    return path + ": " + std::strerror(err);
}

}  // namespace

LineReader::LineReader(const std::string& path, ListForm form) : m_path(path), m_form(form) {
    m_file = std::fopen(path.c_str(), "rb");
    if (m_file == nullptr) {
        Fail();
    }
}

LineReader::~LineReader() {
    if (m_file != nullptr) {
        std::fclose(m_file);
    }
}

void LineReader::Fail() {
    if (m_error.empty()) {
        m_error = Describe(m_path, errno != 0 ? errno : EIO);
    }
}

bool LineReader::ReadLine(std::string& line) {
    line.clear();
    m_original.clear();
    if (m_file == nullptr || failed()) {
        return false;
    }
    const bool any = m_form == ListForm::Utf16Le || m_form == ListForm::Utf16Be
                         ? ReadUtf16Line(m_original)
                         : ReadBytesLine(m_original);
    if (failed()) {
        return false;
    }
    if (m_atStart) {
        m_atStart = false;
        if (m_original.starts_with("\xEF\xBB\xBF")) {
            m_original.erase(0, 3);
        }
    }
    if (m_form == ListForm::Gbk) {
        line = m_original;
        return any;
    }
    line = text::Utf8ToGb18030(m_original);
    if (line.empty() && m_form == ListForm::Utf8) {
        line = m_original;
    }
    return any;
}

bool LineReader::ReadBytesLine(std::string& line) {
    bool any = false;
    bool textEnded = false;
    for (int c; (c = std::getc(m_file)) != EOF;) {
        any = true;
        if (c == '\n') {
            break;
        }
        if (c == '\r') {
            textEnded = true;
        }
        if (!textEnded) {
            line.push_back(static_cast<char>(c));
        }
    }
    if (std::ferror(m_file)) {
        Fail();
    }
    return any;
}

bool LineReader::ReadUtf16Line(std::string& line) {
    const bool bigEndian = m_form == ListForm::Utf16Be;
    std::string units;
    bool any = false;
    bool textEnded = false;
    for (;;) {
        const int first = std::getc(m_file);
        if (first == EOF) {
            break;
        }
        const int second = std::getc(m_file);
        any = true;
        if (second == EOF) {
            break;  // half a unit at the end holds no character
        }
        const int unit = bigEndian ? (first << 8) | second : (second << 8) | first;
        if (m_atStart && units.empty() && unit == 0xFEFF) {
            continue;
        }
        if (unit == '\n') {
            break;
        }
        if (unit == '\r') {
            textEnded = true;
        }
        if (!textEnded) {
            units.push_back(static_cast<char>(first));
            units.push_back(static_cast<char>(second));
        }
    }
    if (std::ferror(m_file)) {
        Fail();
        return any;
    }
    line = text::Utf16ToUtf8(units, bigEndian).value_or("");
    return any;
}

std::string LineReader::InListEncoding(const std::string& trimmedLine) const {
    return m_form == ListForm::Gbk ? trimmedLine : text::trim(m_original);
}

bool LineReader::Close() {
    if (m_file != nullptr) {
        errno = 0;
        if (std::fclose(m_file) != 0) {
            Fail();
        }
        m_file = nullptr;
    }
    return !failed();
}

LineWriter::LineWriter(const std::string& path) : m_path(path) {
    m_file = std::fopen(path.c_str(), "wb");
    if (m_file == nullptr) {
        Fail();
        return;
    }
    m_sync = std::make_unique<DiskSync>(::fileno(m_file));
}

LineWriter::~LineWriter() {
    m_sync.reset();
    if (m_file != nullptr) {
        std::fclose(m_file);
    }
}

void LineWriter::Fail(int err) {
    if (m_error.empty()) {
        m_error = Describe(m_path, err != 0 ? err : errno != 0 ? errno : EIO);
    }
}

void LineWriter::WriteLine(std::string_view line) {
    Write(line);
    Write("\r\n");
}

void LineWriter::Write(std::string_view bytes) {
    if (m_file == nullptr || failed()) {
        return;
    }
    errno = 0;
    if (!m_preamble.empty()) {
        const std::string preamble = std::exchange(m_preamble, {});
        if (std::fwrite(preamble.data(), 1, preamble.size(), m_file) != preamble.size()) {
            Fail();
            return;
        }
    }
    if (std::fwrite(bytes.data(), 1, bytes.size(), m_file) != bytes.size()) {
        Fail();
        return;
    }
    m_dirty = true;
}

void LineWriter::Commit() {
    if (m_file == nullptr || failed() || !m_dirty) {
        return;
    }
    m_dirty = false;
    errno = 0;
    if (std::fflush(m_file) != 0) {
        Fail();
        return;
    }
    if (const int err = m_sync->Error()) {
        Fail(err);
        return;
    }
    m_sync->Request();
}

bool LineWriter::Close() {
    if (m_file != nullptr) {
        Commit();
        if (const int err = m_sync->Finish()) {
            Fail(err);
        }
        m_sync.reset();
        errno = 0;
        if (std::fclose(m_file) != 0) {
            Fail();
        }
        m_file = nullptr;
    }
    return !failed();
}

bool FileExists(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

}  // namespace verode::run
