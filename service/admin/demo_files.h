#pragma once

// The demo database's source files (field lines and sample records), built
// into the program so that the demo needs nothing beside it.

#include <string_view>

namespace verode::service {

struct EmbeddedFile {
    std::string_view name;
    std::string_view bytes;
};

// The bytes of the named file, or empty when there is none.
std::string_view DemoFile(std::string_view name);

}  // namespace verode::service
