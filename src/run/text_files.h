#pragma once

// The run's three text files. Failures are kept, not thrown: the run asks
// after every ISBN and ends cleanly with the system's own words for what
// went wrong.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

#include "run/list_encoding.h"

namespace verode::run {

// Reads an ISBN list: a line ends at LF, its text at its first CR or LF. A
// byte-order mark before the first line is not part of it. Lines come out as
// catalogue text whatever the list's form; a UTF-8 line that is not
// well-formed stays as its bytes, a UTF-16 line that is not well-formed
// comes out empty. The file is read in pieces, and of a line no more than
// kMaxLineBytes is kept, so that no list, whatever it holds, fills memory.
class LineReader {
public:
    // Far more than an ISBN with a title after it: a longer line is no ISBN,
    // but a file that is no list, or lost its line ends.
    static constexpr std::size_t kMaxLineBytes = 4096;

    explicit LineReader(const std::string& path, ListForm form = ListForm::Gbk);
    ~LineReader();
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    bool ReadLine(std::string& line);  // false at the end or on an error
    bool Close();                      // false when the file reported an error

    bool failed() const { return !m_error.empty(); }
    const std::string& error() const { return m_error; }

    // The length of the last line's text in the list's own bytes.
    std::uint64_t lineBytes() const { return m_lineBytes; }
    // The last line's text was longer than kMaxLineBytes: the line read holds
    // only its first kMaxLineBytes, less a character cut in two at that end.
    // Blanks that lead such a line past the limit are dropped, as trimming
    // would drop them, so that its text is kept.
    bool cutShort() const { return m_lineBytes > kMaxLineBytes; }

    // The last line read, trimmed, as the list itself has it (UTF-8 for a
    // UTF-16 list), for the not-found file; `trimmedLine` is that line's
    // catalogue text, trimmed, which a GBK list's line is already.
    std::string InListEncoding(const std::string& trimmedLine) const;

private:
    void Fail();
    // The buffer holds a byte to read, after a refill when it had none.
    bool Fill();
    // Each reads one line into `original`, as the list has it (UTF-8 for
    // UTF-16).
    bool ReadBytesLine(std::string& original);
    bool ReadUtf16Line(std::string& original);

    std::string m_path;
    ListForm m_form;
    std::FILE* m_file = nullptr;
    std::string m_error;
    std::string m_original;
    std::uint64_t m_lineBytes = 0;
    bool m_atStart = true;
    std::string m_buffer;
    std::size_t m_read = 0;  // bytes of m_buffer taken
    std::size_t m_held = 0;  // bytes of m_buffer filled
};

// Creates (or replaces) a file and writes lines ending in CR LF, or bytes as
// they are. What is written reaches the file only by Commit, all of it or
// nothing: a write that fails cuts the file back to the end of the last
// commit, so that a full disk leaves no half record behind.
class LineWriter {
public:
    explicit LineWriter(const std::string& path);
    ~LineWriter();
    LineWriter(const LineWriter&) = delete;
    LineWriter& operator=(const LineWriter&) = delete;

    void WriteLine(std::string_view line);
    // Bytes as they are, with no line end.
    void Write(std::string_view bytes);
    // Bytes written once, just before the first line.
    void SetPreamble(std::string_view bytes) { m_preamble = bytes; }
    // Hands what was written since the last commit to the system at once, so
    // that a crash of the program loses nothing already reported, and to the
    // disk right after, against a power cut. False when it could not all be
    // written; the file then ends with what was committed before.
    bool Commit();
    // Commits, syncs, closes and tells whether everything written reached the
    // disk.
    bool Close();

    bool failed() const { return !m_error.empty(); }
    const std::string& error() const { return m_error; }

private:
    void Fail(int err = 0);

    std::string m_path;
    int m_fd = -1;
    int m_slot = -1;  // in the table CutToCommittedLines reads
    off_t m_committed = 0;
    std::unique_ptr<class DiskSync> m_sync;
    std::string m_pending;
    std::string m_error;
    std::string m_preamble;
};

// Cuts every LineWriter's file that is open back to its last committed line.
// Safe in a signal handler, for a program that must end at once without
// leaving half a line in any of its files.
void CutToCommittedLines() noexcept;

bool FileExists(const std::string& path);

}  // namespace verode::run
