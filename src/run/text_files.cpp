/*
 * Reads an ISBN list line by line, converting it for the log, and writes output files in committed
 * batches. LineReader refills a 64 KB buffer and takes bytes or UTF-16 units from it, depending on
 * the list's form. LineWriter gathers lines in memory until Commit writes them, records the new
 * file length in a global table and requests a disk sync; Close commits what is left. After a
 * failed write, or when CutToCommittedLines is called, a file is cut back to its recorded length.
 * Both classes keep their first error and do no further reading or writing after it.
 */
#include "run/text_files.h"

#include "run/disk_sync.h"
#include "text/byte_string.h"
#include "text/codepage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <utility>

namespace verode::run {

namespace {

std::string Describe(const std::string& path, int err) {
    return path + ": " + std::strerror(err);
}

// The open output files and the length of their committed lines, for a
// signal handler: lock-free atomics are all such a handler may touch. A free
// slot has length 0, so a file that was just taken is cut to nothing.
struct CommittedFile {
    std::atomic<int> fd{-1};
    std::atomic<off_t> length{0};
};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<off_t>::is_always_lock_free);

// A run has two output files; a few more slots leave room for tests and for
// output forms to come. A writer beyond them is just not cut by a signal.
CommittedFile g_committed[8];

int TakeSlot(int fd) {
    for (int slot = 0; slot < static_cast<int>(std::size(g_committed)); ++slot) {
        // Reset for each slot, because a failed exchange overwrites it with the descriptor found
        // there.
        int expected = -1;
        if (g_committed[slot].fd.compare_exchange_strong(expected, fd)) {
            return slot;
        }
    }
    // With no slot free the writer still works; the other slot functions ignore -1.
    return -1;
}

void FreeSlot(int slot) {
    if (slot >= 0) {
        g_committed[slot].length.store(0);
        g_committed[slot].fd.store(-1);
    }
}

void SetCommittedLength(int slot, off_t length) {
    if (slot >= 0) {
        g_committed[slot].length.store(length);
    }
}

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
constexpr std::size_t kPieceBytes = 64 * 1024;

// Adds to `kept` what still fits of `piece`, a part of a line's text. Blanks
// that fill the room before any text are dropped: trimming would drop them
// anyway, and the text after them is what the log and the not-found file
// should show of a line cut short.
void Keep(std::string& kept, std::string_view piece, bool& textSeen) {
    while (!piece.empty()) {
        if (kept.size() == LineReader::kMaxLineBytes) {
            if (textSeen) {
                return;
            }
            kept.clear();
        }
        const std::string_view taken = piece.substr(0, LineReader::kMaxLineBytes - kept.size());
        textSeen = textSeen || std::any_of(taken.begin(), taken.end(), [](char c) {
                       // Bytes of Chinese characters are above 127 and would be negative as a
                       // signed char, and so pass for blanks.
                       return static_cast<unsigned char>(c) > ' ';
                   });
        kept.append(taken);
        piece.remove_prefix(taken.size());
    }
}

}  // namespace

LineReader::LineReader(const std::string& path, ListForm form)
    : m_path(path), m_form(form), m_buffer(kPieceBytes, '\0') {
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
        // The first error is kept, as later ones may only follow from it. EIO stands in when errno
        // was not set.
        m_error = Describe(m_path, errno != 0 ? errno : EIO);
    }
}

// True means at least one unread byte is in the buffer. False means the end or an error, which
// failed() tells apart.
bool LineReader::Fill() {
    if (m_read < m_held) {
        return true;
    }
    if (m_file == nullptr || failed()) {
        return false;
    }
    m_read = 0;
    m_held = std::fread(m_buffer.data(), 1, m_buffer.size(), m_file);
    if (std::ferror(m_file)) {
        Fail();
        return false;
    }
    return m_held > 0;
}

// Returns false at the end of the list or on an error; a blank line returns true with `line`
// empty. A line interrupted by a read error is not handed out.
bool LineReader::ReadLine(std::string& line) {
    line.clear();
    m_original.clear();
    m_lineBytes = 0;
    if (m_file == nullptr || failed()) {
        return false;
    }
    const bool any = m_form == ListForm::Utf16Le || m_form == ListForm::Utf16Be
                         ? ReadUtf16Line(m_original)
                         : ReadBytesLine(m_original);
    m_atStart = false;
    if (failed()) {
        return false;
    }
    if (m_form == ListForm::Gbk) {
        line = m_original;
        return any;
    }
    line = text::Utf8ToGb18030(m_original);
    // A UTF-8 line for which the conversion gives nothing keeps its own bytes, so it does not pass
    // for a blank one.
    if (line.empty() && m_form == ListForm::Utf8) {
        line = m_original;
    }
    return any;
}

bool LineReader::ReadBytesLine(std::string& original) {
    if (m_atStart && Fill() &&
        std::string_view(m_buffer).substr(m_read, m_held - m_read).starts_with(kUtf8Mark)) {
        m_read += kUtf8Mark.size();
    }
    bool any = false;
    // Text ends at the first CR, and what follows up to the LF is skipped, even when it arrives in
    // the next piece. For "123\r\n" the piece is "123\r", the text "123", and m_read moves on by
    // 5.
    bool textEnded = false;
    bool textSeen = false;
    while (Fill()) {
        any = true;
        const std::string_view rest = std::string_view(m_buffer).substr(m_read, m_held - m_read);
        const std::size_t lineEnd = rest.find('\n');
        const std::string_view piece = rest.substr(0, lineEnd);
        m_read += lineEnd == std::string_view::npos ? rest.size() : lineEnd + 1;
        if (!textEnded) {
            const std::size_t textEnd = piece.find('\r');
            textEnded = textEnd != std::string_view::npos;
            const std::string_view lineText = piece.substr(0, textEnd);
            // Counts what Keep drops as well, so this is the line's full length.
            m_lineBytes += lineText.size();
            Keep(original, lineText, textSeen);
        }
        if (lineEnd != std::string_view::npos) {
            break;
        }
    }
    // The byte limit may have split the last character.
    if (cutShort()) {
        original.resize(WholeCharactersLength(
            original, m_form == ListForm::Gbk ? ListForm::Gbk : ListForm::Utf8));
    }
    return any;
}

bool LineReader::ReadUtf16Line(std::string& original) {
    const bool bigEndian = m_form == ListForm::Utf16Be;
    std::string units;
    bool any = false;
    bool textEnded = false;
    bool textSeen = false;
    while (Fill()) {
        const auto first = static_cast<unsigned char>(m_buffer[m_read++]);
        any = true;
        // Filling again between the two bytes lets a unit span two pieces of the buffer.
        if (!Fill()) {
            break;  // half a unit at the end holds no character
        }
        const auto second = static_cast<unsigned char>(m_buffer[m_read++]);
        // In little-endian order the bytes 0x39 0x00 give 0x0039, the digit 9.
        const unsigned unit = bigEndian ? (first << 8) | second : (second << 8) | first;
        // A byte order mark is skipped only before any text of the first line; elsewhere it stays
        // in the line.
        if (m_atStart && m_lineBytes == 0 && unit == 0xFEFF) {
            continue;
        }
        if (unit == '\n') {
            break;
        }
        if (unit == '\r') {
            textEnded = true;
        }
        if (textEnded) {
            continue;
        }
        m_lineBytes += 2;
        // As Keep does for bytes, a unit at a time.
        if (units.size() == kMaxLineBytes && !textSeen) {
            units.clear();
        }
        if (units.size() < kMaxLineBytes) {
            textSeen = textSeen || unit > ' ';
            units.push_back(static_cast<char>(first));
            units.push_back(static_cast<char>(second));
        }
    }
    if (failed()) {
        return any;
    }
    if (cutShort()) {
        units.resize(WholeCharactersLength(units, m_form));
    }
    original = text::Utf16ToUtf8(units, bigEndian).value_or("");
    return any;
}

// For lists not in GBK this uses the line last read, so it must be called before the next
// ReadLine. Lines of a UTF-16 list come back as UTF-8.
std::string LineReader::InListEncoding(const std::string& trimmedLine) const {
    return m_form == ListForm::Gbk ? trimmedLine : text::trim(m_original);
}

bool LineReader::Close() {
    if (m_file != nullptr) {
        // Cleared so that Fail cannot report an error left over from an earlier call.
        errno = 0;
        if (std::fclose(m_file) != 0) {
            Fail();
        }
        m_file = nullptr;
    }
    return !failed();
}

LineWriter::LineWriter(const std::string& path) : m_path(path) {
    m_fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (m_fd < 0) {
        Fail();
        return;
    }
    m_slot = TakeSlot(m_fd);
    m_sync = std::make_unique<DiskSync>(m_fd);
}

// Lines not yet committed are dropped here; only Commit and Close write them. The sync object goes
// first because it works on the descriptor.
LineWriter::~LineWriter() {
    m_sync.reset();
    if (m_fd >= 0) {
        FreeSlot(m_slot);
        ::close(m_fd);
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
    if (m_fd < 0 || failed()) {
        return;
    }
    // The preamble goes in once, ahead of the first bytes, so a file to which nothing is written
    // stays empty.
    if (!m_preamble.empty()) {
        m_pending.append(std::exchange(m_preamble, {}));
    }
    m_pending.append(bytes);
}

bool LineWriter::Commit() {
    if (m_fd < 0 || failed()) {
        m_pending.clear();
        return false;
    }
    if (m_pending.empty()) {
        return true;
    }
    for (std::size_t done = 0; done < m_pending.size();) {
        // A write may take only part of the batch, so the loop goes on from `done`.
        const ssize_t n = ::write(m_fd, m_pending.data() + done, m_pending.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // A write that returns 0 sets no errno, so it is reported as a full disk.
            Fail(n < 0 ? errno : ENOSPC);
            m_pending.clear();
            // What did get out is part of a line, or lines no one was told of.
            if (::ftruncate(m_fd, m_committed) == 0) {
                ::lseek(m_fd, m_committed, SEEK_SET);
            }
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    // Raised only once the whole batch is written, so a cut in the middle of a batch removes all
    // of it.
    m_committed += static_cast<off_t>(m_pending.size());
    SetCommittedLength(m_slot, m_committed);
    m_pending.clear();
    // An error here does not take the batch back: its lines are in the file and counted as
    // committed.
    if (const int err = m_sync->Error()) {
        Fail(err);
        return false;
    }
    m_sync->Request();
    return true;
}

bool LineWriter::Close() {
    if (m_fd >= 0) {
        // The result can be ignored, since a failure stays in m_error and decides the return
        // value.
        Commit();
        if (const int err = m_sync->Finish()) {
            Fail(err);
        }
        m_sync.reset();
        // Given up before the close, because the system may reuse the descriptor number at once
        // and a signal would then cut some other file.
        FreeSlot(m_slot);
        errno = 0;
        if (::close(m_fd) != 0) {
            Fail();
        }
        m_fd = -1;
    }
    return !failed();
}

bool FileExists(const std::string& path) {
    struct stat info {};
    // Anything but a directory counts, a device or pipe too. A path that stat cannot reach, such
    // as a dangling link, counts as missing.
    return ::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

// Uses only lock-free atomics and ftruncate, which POSIX allows in a signal handler. With 300
// bytes committed and 120 of the next batch written, the file goes from 420 back to 300.
void CutToCommittedLines() noexcept {
    for (CommittedFile& file : g_committed) {
        const int fd = file.fd.load();
        if (fd >= 0) {
            [[maybe_unused]] const int cut = ::ftruncate(fd, file.length.load());
        }
    }
}

}  // namespace verode::run
