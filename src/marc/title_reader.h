#pragma once

#include <string>
#include <string_view>

namespace verode::marc {

// The text of the first subfield a of the first field 200 that holds one, read
// through the record's directory; empty when there is none or the record is
// too damaged to reach it. Never reads outside `record`.
std::string GetMarcTitle(std::string_view record);

}  // namespace verode::marc
