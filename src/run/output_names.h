#pragma once

// The names of the two output files, derived from the chosen ISBN list file.
// Paths are native UTF-8 bytes; "/" and "\" both count as separators, so a
// path typed in either style gives the same base.

#include <string>
#include <string_view>

namespace verode::run {

// The path without its last extension: everything before the last "." that
// comes after the last separator. A path with no such "." is its own base.
std::string BaseNameOf(std::string_view path);

// base + "_ok.iso" or base + "_ok.txt".
std::string RecordsFileName(std::string_view base, bool iso);

// The records file's base + ".marc21.mrc": where MARC21 records go, UTF-8
// ISO 2709 one after another, never into the records file itself.
std::string Marc21FileName(std::string_view recordsPath);

// base + "_not.txt".
std::string NotFoundFileName(std::string_view base);

// The shown records file name with its 4-byte extension replaced by ".iso" or
// ".txt", after trimming. A name of 3 bytes or less (nothing chosen yet) comes
// back as it was given.
std::string SwitchRecordsExtension(std::string_view shownName, bool iso);

}  // namespace verode::run
