/*
 * Takes nine characters from index 3: 9780306406157 gives 030640615. Text shorter than three
 * characters makes substr throw.
 */
#include "isbn/duplicate_key.h"

namespace verode::isbn {

std::string_view DuplicateKey(std::string_view isbn13) {
    return isbn13.substr(3, 9);
}

}  // namespace verode::isbn
