#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace verode::service {

// What a record is filed under and a request is looked up by. The key is the
// client's duplicate key (isbn::DuplicateKey), so that an ISBN-10 (which the
// client turns into 978 + nine digits + a computed check digit) and an
// ISBN-13 whose check character was mistyped still meet the same book.
struct IsbnKeys {
    std::string isbn13;
    std::string key9;
    std::string Prefix() const { return isbn13.substr(0, 3); }
};

// The keys of an ISBN text, normalised as the client normalises its input
// lines; nothing when the text is no usable ISBN.
std::optional<IsbnKeys> IsbnKeysOf(std::string_view text);

}  // namespace verode::service
