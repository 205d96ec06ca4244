#pragma once

#include <string>
#include <string_view>

namespace verode::isbn {

// The 13-character ISBN that a line of the ISBN list stands for, or empty when
// the line is no usable ISBN. ISBN-10 check characters are never verified;
// with `checkDigit` set, a 13-byte ISBN whose last byte is not its EAN-13
// check digit is rejected.
std::string GetIsbn13(std::string_view line, bool checkDigit);

}  // namespace verode::isbn
