#pragma once

// Records that do not arrive as the GBK ISO 2709 the service keeps: MARCXML,
// and ISO 2709 in UTF-8 (leader position 9 "a"). Both are rebuilt by libyaz
// with their texts in GBK; a character that GBK lacks keeps its GB18030 form,
// which the client reads as well.

#include <string>
#include <string_view>
#include <vector>

#include "admin/iso2709_stream.h"

namespace verode::service {

struct ConvertedRecords {
    // In file order, with their numbers and byte offsets in what was
    // converted; a converted record is GBK ISO 2709, any other piece is as
    // the file had it, for import to judge.
    std::vector<RecordPiece> records;
    // Where each record stood in what was converted ("byte 0", "line 12").
    std::vector<std::string> places;
    std::string error;  // UTF-8; empty when the conversion went through
    explicit operator bool() const { return error.empty(); }
    std::vector<StreamPiece> Pieces() const;
};

// A file whose first non-blank byte is "<" (after a UTF-8 byte order mark).
bool LooksLikeXml(std::string_view data);

// A MARCXML collection, or a single record element.
ConvertedRecords MarcXmlToGbk(std::string_view xml);

// A record stream as import reads it, with each UTF-8 record converted and
// the others passed on unchanged.
ConvertedRecords Utf8RecordsToGbk(std::string_view data);

}  // namespace verode::service
