#pragma once

// Reading the national library OPAC's pages by the fixed markers its software
// writes, and writing the addresses of its requests. Pages arrive already in
// GBK; nothing here parses HTML as such.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace verode::net {

// "http://" + host + "/F"; a host given with an http or https scheme keeps it.
std::string OpacEntryAddress(std::string_view opacHost);

// The action address of the entry page's search form "form1", or empty. The
// address ends at the closing quote of the action value, so attributes that
// follow it in the tag (onsubmit=...) stay out of every later request. The
// form may be named with or without quotes.
std::string ReadOpacActionAddress(std::string_view entryPage);

// The search for `text`, and the MARC view of hit `entry` (from 1) of a set.
std::string BuildOpacSearchRequest(std::string_view actionAddress, std::string_view text);
std::string BuildOpacMarcViewRequest(std::string_view actionAddress, std::string_view setNumber,
                                     std::int32_t entry);

// The digits of the result set a search page names, or empty.
std::string ReadSetNumber(std::string_view searchPage);

// The hit count of a search page; nothing when the page has no count or its
// count does not read as an integer.
std::optional<std::int32_t> ReadHitCount(std::string_view searchPage);

// The ASCII digits of `text`, in order.
std::string GetDigitsOnly(std::string_view text);

// One field line per field row of a MARC view page that the catalogue takes
// (tags "002" to "999" except "801" and "856"), each followed by CR LF: the
// tag cell cut or filled to five bytes (tag and indicators), then the value
// cell, trimmed and with its character references decoded.
std::string HtmlToBookData(std::string_view page);

// Decodes "&nbsp;" (in any case) to a blank, "&amp;", "&lt;", "&gt;",
// "&quot;" and numeric references to catalogue text (GB18030 for what GBK lacks).
// Control characters, whether written as references or raw, become blanks,
// as no field of a record may hold one or break its line.
// Anything else, malformed references included, stays as it is.
std::string DecodeCharacterReferences(std::string_view gbkText);

}  // namespace verode::net
