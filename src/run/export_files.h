#pragma once

// The extra record files a run writes beside its records file, from the same
// records: <base>_ok.mrc, <base>_ok.utf8.mrc and <base>_ok.xml, where the
// records file is <base>_ok.txt or <base>_ok.iso.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "marc/record_export.h"
#include "run/record_file.h"
#include "settings/settings.h"

namespace verode::run {

// The records file's name with its extension replaced by the form's.
std::string ExportFileName(std::string_view recordsPath, ExportForm form);

class ExportFiles {
public:
    // Creates (or replaces) one file for every form; none for an empty list.
    ExportFiles(const std::string& recordsPath, const std::vector<ExportForm>& forms);

    // Adds one record to every file, or to none: false when a file could not
    // take it, every file then ending as before. A record that is no readable
    // ISO 2709 goes into none of them either, and that is no failure: a
    // strict reader would stop at it, and the records file still has it as
    // it came.
    bool Add(std::string_view record);
    // Takes the record of the last Add back out of every file, when the
    // records file could not take it after all.
    void TakeBackLast();
    // Closes every file; false on an error. The MARCXML collection is closed
    // all along.
    bool Close();

    bool failed() const;
    const std::string& error() const;

private:
    struct Output {
        ExportForm form;
        std::unique_ptr<RecordFile> file;
        off_t lengthBeforeLast = 0;
    };

    std::vector<Output> m_outputs;
    std::optional<marc::RecordExport> m_export;
    std::string m_noError;
};

}  // namespace verode::run
