/*
 * Normalises ISBN text to 13 characters, or gives nothing, and derives the second key from that
 * form.
 */
#include "store/isbn_keys.h"

#include "isbn/duplicate_key.h"
#include "isbn/isbn13.h"

namespace verode::service {

std::optional<IsbnKeys> IsbnKeysOf(std::string_view text) {
    std::string isbn13 = isbn::GetIsbn13(text, false);
    if (isbn13.size() != 13) {
        return std::nullopt;
    }
    // Made before isbn13 is moved from below.
    std::string key9(isbn::DuplicateKey(isbn13));
    return IsbnKeys{std::move(isbn13), std::move(key9)};
}

}  // namespace verode::service
