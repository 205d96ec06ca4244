#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>

namespace verode::marc {

// The rows of the subfield order table, in their fixed order: tag (3 bytes),
// subfield code (1 byte), order number (1 or 2 digits).
std::span<const std::string_view> SubfieldOrderRows();

// Three-byte order code of a subfield: the order number as two digits ("99"
// when the table has no row for the pair) and a case digit, "1" for an
// upper-case ASCII code and "0" otherwise; "999" when tag or code is empty.
std::string GetMarcSubFieldOrder(std::string_view tag, std::string_view code);

// The same order code without an allocation, for the builder's inner loop.
using OrderCode = std::array<char, 3>;
OrderCode SubfieldOrderCode(std::string_view tag, std::string_view code);

}  // namespace verode::marc
