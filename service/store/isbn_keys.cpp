#include "store/isbn_keys.h"

#include "isbn/isbn13.h"

namespace verode::service {

std::optional<IsbnKeys> IsbnKeysOf(std::string_view text) {
    std::string isbn13 = isbn::GetIsbn13(text, false);
    if (isbn13.size() != 13) {
        return std::nullopt;
    }
    std::string key9 = isbn13.substr(3, 9);
    return IsbnKeys{std::move(isbn13), std::move(key9)};
}

}  // namespace verode::service
