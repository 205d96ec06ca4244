#pragma once

#include <string>
#include <string_view>

namespace verode::marc {

// The text of the first subfield a of the first field 200 that holds one, read
// through the record's directory; empty when there is none or the record is
// too damaged to reach it. Never reads outside `record`.
std::string GetMarcTitle(std::string_view record);

// The text of subfield a of the first field 245 of a MARC21 record, as it is
// written (UTF-8), less the ISBD mark and blanks that end it (" /", " :");
// empty when there is none or the directory does not reach it.
std::string GetMarc21Title(std::string_view record);

}  // namespace verode::marc
