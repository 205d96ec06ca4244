#pragma once

#include <string_view>

namespace verode::isbn {

// What tells one book from another: the nine characters of an ISBN-13
// between its three-digit prefix and its check character. The ISBN-10 and
// ISBN-13 of one book, its 978 and 979 forms and an ISBN-13 whose check
// character was mistyped all share it. `isbn13` is a normalised ISBN-13 as
// GetIsbn13 gives it; the key is a view into it.
std::string_view DuplicateKey(std::string_view isbn13);

}  // namespace verode::isbn
