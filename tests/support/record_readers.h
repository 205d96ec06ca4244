#pragma once

// Independent readers of our record files, run as the user would run them:
// yaz-marcdump, Perl's MARC::Record family and xmllint. Each answers with its
// exit status, what it wrote and what it complained about, so a test can ask
// for a clean read and look at what the reader saw.

#include <filesystem>
#include <string>

namespace verode::marc::testutil {

struct ReaderRun {
    int exitCode = -1;
    std::string out;  // what the reader printed, UTF-8
    std::string err;  // its warnings and errors

    bool clean() const { return exitCode == 0 && err.empty(); }
};

// Runs a shell command; stdout and stderr are kept apart.
ReaderRun RunReader(const std::string& command);

// yaz-marcdump in line format. `charset` names the records' encoding ("" for
// no conversion); the lines come out in UTF-8.
ReaderRun YazDumpIso2709(const std::filesystem::path& file, const std::string& charset);
ReaderRun YazDumpMarcXml(const std::filesystem::path& file);

// MARC::File::USMARC / MARC::File::XML: one line per record, its 200 $a and its
// 700 $a, and every warning the reader gave on stderr.
ReaderRun PerlReadIso2709(const std::filesystem::path& file);
ReaderRun PerlReadMarcXml(const std::filesystem::path& file);

// xmllint against our own schema of the MARC21 slim structure.
ReaderRun ValidateMarcXml(const std::filesystem::path& file);

// How many records a yaz-marcdump line dump holds (one leader line each).
int CountLeaders(const std::string& lineDump);

}  // namespace verode::marc::testutil
