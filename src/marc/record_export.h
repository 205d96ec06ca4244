#pragma once

// A record of the tool (ISO 2709 in the catalogue code page) in the forms that
// library systems outside China read: a clean ISO 2709 stream, the same in
// UTF-8, and MARCXML. The reading and writing is libyaz's, so what we hand out
// is what a standard reader expects.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace verode::marc {

class RecordExport {
public:
    RecordExport();
    ~RecordExport();
    RecordExport(const RecordExport&) = delete;
    RecordExport& operator=(const RecordExport&) = delete;

    // Each gives nothing for a record that cannot be read as ISO 2709.
    // The record read and written again: lengths and offsets as a strict
    // reader checks them, text unchanged.
    std::optional<std::string> Iso2709(std::string_view record);
    // The record in UTF-8, its 100 $a and its leader marked as Unicode.
    std::optional<std::string> Utf8Iso2709(std::string_view record);
    // One MARCXML <record> element, UTF-8, 100 $a marked as Unicode.
    std::optional<std::string> MarcXml(std::string_view record);

    // What a MARCXML file holds before its first record and after its last.
    static std::string_view MarcXmlHead();
    static std::string_view MarcXmlTail();

private:
    struct Handles;
    std::unique_ptr<Handles> m_handles;
};

// Sets positions 26-29 of the first 100 $a to "50  ", UNIMARC's code for
// Unicode. Works in place on an ISO 2709 record, as the four bytes replace
// four ASCII bytes and no length changes; false when the record has no 100 $a
// that long.
bool MarkUnicodeIn100(std::string& record);

}  // namespace verode::marc
