#pragma once

// A file of whole records in one of the forms written beside the records
// file. It ends with its closing (MARCXML's end tag; nothing for ISO 2709)
// after every record, as each record is written over the closing together
// with a new one: whenever the program ends, and whatever write fails, the
// file is whole and readable.

#include <sys/types.h>

#include <memory>
#include <string>
#include <string_view>

namespace verode::run {

class RecordFile {
public:
    // Creates (or replaces) the file with `opening` and `closing`.
    RecordFile(const std::string& path, std::string_view opening, std::string closing);
    ~RecordFile();
    RecordFile(const RecordFile&) = delete;
    RecordFile& operator=(const RecordFile&) = delete;

    // Writes `record` before the closing and asks for a sync; false when it
    // could not all be written, the file then being as it was before.
    bool Add(std::string_view record);
    // Takes back out what was added since the file was `length` bytes long
    // (a length() of before); for records that are to be in no file after all.
    void CutBackTo(off_t length);
    off_t length() const { return m_length; }
    // Syncs and closes; false when anything written did not reach the disk.
    bool Close();

    bool failed() const { return !m_error.empty(); }
    const std::string& error() const { return m_error; }

private:
    bool WriteAt(off_t at, std::string_view bytes);
    void Fail(int err);

    std::string m_path;
    std::string m_closing;
    int m_fd = -1;
    off_t m_length = 0;
    std::unique_ptr<class DiskSync> m_sync;
    std::string m_error;
};

}  // namespace verode::run
