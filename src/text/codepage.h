#pragma once

// Conversions between the catalogue code page and Unicode. Catalogue text
// stays in the catalogue code page inside the tool: GBK, with GB18030's
// sequences for the characters GBK lacks. Unicode only arrives from OPAC
// pages and Unicode ISBN lists, and leaves for the screen, a terminal or the
// Unicode record files.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace verode::text {

// UTF-8 to GBK. One malformed sequence anywhere (a stray continuation byte, a
// truncated or overlong sequence, a surrogate, a value above U+10FFFF) makes
// the whole result empty; a character that GBK lacks becomes "?". For the
// tool's own texts and what a user types, which the service knows as GBK.
std::string Utf8ToGbk(std::string_view utf8);

// UTF-8 to catalogue text, losing nothing: a character that GBK has keeps its
// GBK bytes, any other one becomes its GB18030 sequence (four bytes for most
// rare characters). Empty on malformed UTF-8, as Utf8ToGbk.
std::string Utf8ToGb18030(std::string_view utf8);

// Catalogue text to UTF-8 for display. Never fails. GBK's characters decode as
// GBK (the lone byte 0x80 as the euro sign, as Windows shows it), GB18030's
// sequences for what GBK lacks as GB18030; a byte that begins neither, and a
// pair in the user-defined areas, which holds no standard character, become
// U+FFFD.
std::string GbkToUtf8(std::string_view gbk);

// Whether GbkToUtf8 reads every byte of `text` as part of a character, with no
// U+FFFD for a bad byte.
bool IsCatalogueText(std::string_view text);

// UTF-16 (little- or big-endian, no byte-order mark) to UTF-8; nothing on an
// odd length. Half of a surrogate pair without its other half becomes U+FFFD,
// so that a damaged line of a list is still a line.
std::optional<std::string> Utf16ToUtf8(std::string_view utf16, bool bigEndian);

// Whether `text` is well-formed UTF-8.
bool IsUtf8(std::string_view text);

// Offset of the first byte `ascii` at or after `from` that stands for itself
// in catalogue text, or npos. The second byte of a GBK pair runs from 0x40 to
// 0xFE, so that "|" or "@" may be half of a Chinese character (0x96 0x7C is
// 東); such a byte is passed over. `from` must begin a character.
std::size_t FindInCatalogueText(std::string_view text, char ascii, std::size_t from = 0);

}  // namespace verode::text
