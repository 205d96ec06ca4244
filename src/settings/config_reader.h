#pragma once

// The tool's configuration files: one small INI form, read without Qt so that
// the batch program needs none.
//
//   # or ; starts a comment line
//   [verode]              (optional before the first source section)
//   service_host = catalogue.example.org:8931
//   [source nlc]          (a record source; its keys follow, up to the next section)
//   url = z3950://z3950.example.org:210/UCS01U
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
    int line = 0;        // 1-based, for messages
    std::string source;  // NAME of the [source NAME] section it is under; empty under [verode]
};

// A `[source NAME]` heading. NAME is made of ASCII letters, digits, '-', '_'
// and '.', so that it can be written in `sources` and in a variable's name.
struct ConfigSourceSection {
    std::string name;
    int line = 0;
};

struct ConfigReadResult {
    std::vector<ConfigEntry> entries;          // in file order
    std::vector<ConfigSourceSection> sources;  // in file order, each name once
    std::string error;  // "file:line：why", empty when the whole file was read
    explicit operator bool() const { return error.empty(); }
};

// `fileName` only names the file in the error.
ConfigReadResult ReadConfigEntries(std::string_view contents, std::string_view fileName);

}  // namespace verode
