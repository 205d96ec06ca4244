#include "run/record_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

#include "run/disk_sync.h"

namespace verode::run {

RecordFile::RecordFile(const std::string& path, std::string_view opening, std::string closing)
    : m_path(path), m_closing(std::move(closing)) {
    m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (m_fd < 0) {
        Fail(errno);
        return;
    }
    m_sync = std::make_unique<DiskSync>(m_fd);
    const std::string start = std::string(opening) + m_closing;
    if (!WriteAt(0, start)) {
        // Part of an opening is no file of the form at all.
        CutBackTo(0);
        return;
    }
    m_length = static_cast<off_t>(start.size());
    m_sync->Request();
}

RecordFile::~RecordFile() {
    m_sync.reset();
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

void RecordFile::Fail(int err) {
    if (m_error.empty()) {
        m_error = m_path + ": " + std::strerror(err != 0 ? err : EIO);
    }
}

bool RecordFile::WriteAt(off_t at, std::string_view bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
        const ssize_t n =
            ::pwrite(m_fd, bytes.data() + done, bytes.size() - done, at + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            Fail(n < 0 ? errno : ENOSPC);
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool RecordFile::Add(std::string_view record) {
    if (m_fd < 0 || failed()) {
        return false;
    }
    // A sync that failed may have lost records the file seemed to hold: no
    // more go in after them.
    if (const int err = m_sync->Error()) {
        Fail(err);
        return false;
    }
    std::string bytes;
    bytes.reserve(record.size() + m_closing.size());
    bytes.append(record).append(m_closing);
    if (!WriteAt(m_length - static_cast<off_t>(m_closing.size()), bytes)) {
        // What did get out ran over the closing: it is put back as it was.
        CutBackTo(m_length);
        return false;
    }
    m_length += static_cast<off_t>(record.size());
    m_sync->Request();
    return true;
}

void RecordFile::CutBackTo(off_t length) {
    if (m_fd < 0) {
        return;
    }
    // The closing goes back in place before the cut: there it needs no room
    // the file did not have already, which on a full disk there is none of.
    const auto closing = static_cast<off_t>(m_closing.size());
    if (length >= closing && closing > 0) {
        WriteAt(length - closing, m_closing);
    }
    if (::ftruncate(m_fd, length) != 0) {
        Fail(errno);
    }
    m_length = length;
    m_sync->Request();
}

bool RecordFile::Close() {
    if (m_fd >= 0) {
        if (const int err = m_sync->Finish()) {
            Fail(err);
        }
        m_sync.reset();
        if (::close(m_fd) != 0) {
            Fail(errno);
        }
        m_fd = -1;
    }
    return !failed();
}

}  // namespace verode::run
