#include "marc/record_export.h"

#include "marc/marc_rewriter.h"
#include "marc/record_view.h"
#include "marc/separators.h"

namespace verode::marc {

namespace {

constexpr size_t kLeaderCharacterCoding = 9;
constexpr size_t kCharacterSetsAt = 26;  // in 100 $a, 0-based
constexpr std::string_view kUnicodeSets = "50  ";

}  // namespace

struct RecordExport::Handles {
    MarcRewriter gbk;
    MarcRewriter unicode{"UTF-8", "GB18030"};
    MarcRewriter xml;
};

RecordExport::RecordExport() : m_handles(std::make_unique<Handles>()) {}

RecordExport::~RecordExport() = default;

std::optional<std::string> RecordExport::Iso2709(std::string_view record) {
    return m_handles->gbk.Rewrite(record, MarcLayout::Iso2709);
}

std::optional<std::string> RecordExport::Utf8Iso2709(std::string_view record) {
    std::optional<std::string> utf8 = m_handles->unicode.Rewrite(record, MarcLayout::Iso2709);
    if (utf8) {
        MarkUnicodeIn100(*utf8);
        // UNIMARC leaves this position blank, but readers that go by it
        // (MARC21's way, and our catalogue service's import) would take the
        // bytes for the catalogue code page; the MARCXML form says 'a' too.
        (*utf8)[kLeaderCharacterCoding] = 'a';
    }
    return utf8;
}

std::optional<std::string> RecordExport::MarcXml(std::string_view record) {
    // From the UTF-8 record, so that the XML says what that one says.
    const std::optional<std::string> utf8 = Utf8Iso2709(record);
    if (!utf8) {
        return std::nullopt;
    }
    std::optional<std::string> xml = m_handles->xml.Rewrite(*utf8, MarcLayout::MarcXml);
    if (xml) {
        // The two code points XML forbids that UTF-8 can carry besides the
        // control bytes (which libyaz handles already): "?" in their place.
        for (const std::string_view forbidden : {"\xEF\xBF\xBE", "\xEF\xBF\xBF"}) {
            for (std::size_t at = xml->find(forbidden); at != std::string::npos;
                 at = xml->find(forbidden, at + 1)) {
                xml->replace(at, forbidden.size(), "?");
            }
        }
    }
    return xml;
}

std::string_view RecordExport::MarcXmlHead() {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<collection xmlns=\"http://www.loc.gov/MARC21/slim\">\n";
}

std::string_view RecordExport::MarcXmlTail() {
    return "</collection>\n";
}

bool MarkUnicodeIn100(std::string& record) {
    const RecordView view(record);
    const std::optional<std::size_t> base = view.BaseAddress();
    if (record.size() < kLeaderLength || !base || *base > record.size()) {
        return false;
    }
    for (std::size_t index = 0, count = view.EntryCount(); index < count; ++index) {
        if (view.EntryBytes(index).substr(0, 3) != "100") {
            continue;
        }
        const std::optional<DirectoryEntry> entry = view.Entry(index);
        const std::optional<std::string_view> field =
            entry ? view.Field(*entry) : std::optional<std::string_view>();
        if (!field) {
            return false;
        }
        constexpr char kSubfieldA[] = {kSubfieldDelimiter, 'a', '\0'};
        const std::size_t a = field->find(kSubfieldA);
        if (a == std::string_view::npos) {
            return false;
        }
        const std::size_t dataAt = a + 2;
        constexpr char kDataEnds[] = {kSubfieldDelimiter, kFieldTerminator, kRecordTerminator,
                                      '\0'};
        const std::size_t dataEnd = field->find_first_of(kDataEnds, dataAt);
        const std::size_t dataLength =
            (dataEnd == std::string_view::npos ? field->size() : dataEnd) - dataAt;
        if (dataLength < kCharacterSetsAt + kUnicodeSets.size()) {
            return false;
        }
        record.replace(*base + entry->start + dataAt + kCharacterSetsAt, kUnicodeSets.size(),
                       kUnicodeSets);
        return true;
    }
    return false;
}

}  // namespace verode::marc
