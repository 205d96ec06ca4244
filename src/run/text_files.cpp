#include "run/text_files.h"

#include "run/disk_sync.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace verode::run {

namespace {

std::string Describe(const std::string& path, int err) {
    return path + ": " + std::strerror(err);
}

}  // namespace

LineReader::LineReader(const std::string& path) : m_path(path) {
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
    if (m_file == nullptr || failed()) {
        return false;
    }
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
        return false;
    }
    if (m_atStart) {
        m_atStart = false;
        if (line.starts_with("\xEF\xBB\xBF")) {
            line.erase(0, 3);
        }
    }
    return any;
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
    if (m_file == nullptr || failed()) {
        return;
    }
    errno = 0;
    if (std::fwrite(line.data(), 1, line.size(), m_file) != line.size() ||
        std::fwrite("\r\n", 1, 2, m_file) != 2) {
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
