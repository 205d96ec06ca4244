#pragma once

// Checks of single setting values as a user writes them. Each gives nothing
// for a usable value and otherwise says why not, in the words shown to the
// user, so that a typo is refused at start instead of surfacing as a failed
// request in the middle of a run.

#include <optional>
#include <string>
#include <string_view>

namespace verode {

// host, host:port or https://host[:port]. Plain http:// is refused because the
// tool adds it itself; a path, query, blank, control byte or a port outside
// 1 to 65535 is refused too.
std::optional<std::string> CheckServiceHost(std::string_view value);

// host[:port] (asked over http), or http://host[:port] or https://host[:port];
// a path, query or other scheme is refused.
std::optional<std::string> CheckOpacHost(std::string_view value);

// A whole decimal number from `lowest` to `highest`.
// A file that can be opened for reading, and no folder; empty text is none.
std::optional<std::string> CheckReadableFile(std::string_view value);

std::optional<std::string> CheckWholeNumber(std::string_view value, int lowest, int highest);

// UTF-8 text that GBK can hold in full, without control bytes (they would end
// a subfield of the records the agency is written into). The GBK bytes come
// back through `gbk`.
std::optional<std::string> CheckCatalogueText(std::string_view value, std::string& gbk);

}  // namespace verode
