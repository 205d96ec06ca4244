#pragma once

#include <string>
#include <string_view>

namespace verode::isbn {

// The ISBN-10 of the same book as `isbn13` (thirteen digits, hyphens
// allowed), its check character computed (0-9 or X); empty when the ISBN-13
// has no ISBN-10 form: a 979 prefix, or anything but twelve leading digits.
std::string GetIsbn10(std::string_view isbn13);

}  // namespace verode::isbn
