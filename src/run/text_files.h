#pragma once

// The run's three text files. Failures are kept, not thrown: the run asks
// after every ISBN and ends cleanly with the system's own words for what
// went wrong.

#include <sys/types.h>

#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace verode::run {

// Reads an ISBN list: a line ends at LF, its text at its first CR or LF. A
// UTF-8 byte-order mark before the first line is not part of it.
class LineReader {
public:
    explicit LineReader(const std::string& path);
    ~LineReader();
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    bool ReadLine(std::string& line);  // false at the end or on an error
    bool Close();                      // false when the file reported an error

    bool failed() const { return !m_error.empty(); }
    const std::string& error() const { return m_error; }

private:
    void Fail();

    std::string m_path;
    std::FILE* m_file = nullptr;
    std::string m_error;
    bool m_atStart = true;
};

// Creates (or replaces) a text file and writes lines ending in CR LF. Lines
// reach the file only by Commit, all of them or none: a write that fails cuts
// the file back to the end of the last committed line, so that a full disk
// leaves no half record behind.
class LineWriter {
public:
    explicit LineWriter(const std::string& path);
    ~LineWriter();
    LineWriter(const LineWriter&) = delete;
    LineWriter& operator=(const LineWriter&) = delete;

    void WriteLine(std::string_view line);
    // Hands the lines written since the last commit to the system at once, so
    // that a crash of the program loses nothing already reported, and to the
    // disk right after, against a power cut. False when they could not all be
    // written; the file then ends with the lines committed before.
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
};

// Cuts every LineWriter's file that is open back to its last committed line.
// Safe in a signal handler, for a program that must end at once without
// leaving half a line in any of its files.
void CutToCommittedLines() noexcept;

bool FileExists(const std::string& path);

}  // namespace verode::run
