#pragma once

// The tool's configuration files: one small INI form, read without Qt so that
// the batch program needs none.
//
//   # or ; starts a comment line
//   [verode]              (optional; no other section exists)
//   service_host = catalogue.example.org:8931
//
// The file is UTF-8 (a BOM is skipped); blanks around the key and the value
// are dropped; a value runs to the end of its line, so "#" inside it is kept.

#include <string>
#include <string_view>
#include <vector>

namespace verode {

struct ConfigEntry {
    std::string key;
    std::string value;
    int line = 0;  // 1-based, for messages
};

struct ConfigReadResult {
    std::vector<ConfigEntry> entries;  // in file order
    std::string error;                 // "file:line：why", empty when the whole file was read
    explicit operator bool() const { return error.empty(); }
};

// `fileName` only names the file in the error.
ConfigReadResult ReadConfigEntries(std::string_view contents, std::string_view fileName);

}  // namespace verode
