#pragma once

#include <string>
#include <vector>

namespace verode::terminal {

// Whether "--version" stands among `arguments` (without the program's name)
// before any "--": the programs answer it wherever it is given.
bool AsksForVersion(const std::vector<std::string>& arguments);

}  // namespace verode::terminal
