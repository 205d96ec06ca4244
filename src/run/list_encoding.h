#pragma once

// How an ISBN list's bytes are to be read. Lists come from many editors: GBK
// from old Windows tools, UTF-8 from everything newer, UTF-16 from Notepad's
// "Unicode". The choice is made once, on the whole file, before the run
// starts, so that the counting pass and the run read every line alike.

#include <cstddef>
#include <string>
#include <string_view>

#include "settings/settings.h"

namespace verode::run {

enum class ListForm { Gbk, Utf8, Utf16Le, Utf16Be };

// A UTF-16 byte-order mark always decides: no GBK or UTF-8 text begins with
// one. A UTF-8 mark means UTF-8 unless the setting says GBK (then the mark is
// dropped and the rest read as GBK, as lists always were). Without a mark the
// setting decides; on Auto a list is UTF-8 only when it is well-formed UTF-8,
// holds non-ASCII bytes and is no readable GBK text; anything else, the text
// that could be either included, is GBK.
ListForm DetectListForm(std::string_view bytes, ListEncoding setting);

// Reads the whole file, or its first 16 MiB less a character that end cuts
// in two, piece by piece, and detects; a list of any size, one long line
// included, costs no more memory than a piece. GBK when the file cannot be
// read: the reader that follows reports why.
ListForm DetectListFileForm(const std::string& path, ListEncoding setting);

// How many bytes from the start of `bytes` are whole characters of `form`:
// cut there, text splits no character (for UTF-16, no surrogate pair either).
// Judged by the lead bytes alone; bytes that are no text come out as whole.
std::size_t WholeCharactersLength(std::string_view bytes, ListForm form);

// The bytes a not-found file starts with, so that it is read back as the
// same text: a UTF-8 byte-order mark for Unicode lists, nothing for GBK.
std::string_view NotFoundPreamble(ListForm form);

}  // namespace verode::run
