#include "admin/marc_conversion.h"

#include <libxml/parser.h>
#include <yaz/marcdisp.h>
#include <yaz/yaz-iconv.h>

#include <cstring>
#include <memory>

#include "admin/iso2709_stream.h"
#include "text/codepage.h"

namespace verode::service {

namespace {

constexpr size_t kLeaderCharacterCoding = 9;

// One record through libyaz: read by `read`, written as ISO 2709 with its
// data converted from UTF-8 and its leader marked as not Unicode.
template <typename Read>
std::string Rebuild(Read read, std::string& error) {
    const std::unique_ptr<std::remove_pointer_t<yaz_marc_t>, decltype(&yaz_marc_destroy)> marc(
        yaz_marc_create(), yaz_marc_destroy);
    const std::unique_ptr<std::remove_pointer_t<yaz_iconv_t>, decltype(&yaz_iconv_close)> toGbk(
        yaz_iconv_open("GB18030", "UTF-8"), yaz_iconv_close);
    if (!toGbk) {
        error = "no UTF-8 to GB18030 conversion on this system";
        return {};
    }
    yaz_marc_xml(marc.get(), YAZ_MARC_ISO2709);
    yaz_marc_iconv(marc.get(), toGbk.get());
    if (!read(marc.get())) {
        error = "not a MARC record libyaz can read";
        return {};
    }
    yaz_marc_modify_leader(marc.get(), kLeaderCharacterCoding, " ");
    const std::unique_ptr<std::remove_pointer_t<WRBUF>, decltype(&wrbuf_destroy)> out(
        wrbuf_alloc(), wrbuf_destroy);
    if (yaz_marc_write_iso2709(marc.get(), out.get()) != 0) {
        error = "the record cannot be written as ISO 2709";
        return {};
    }
    return std::string(wrbuf_buf(out.get()), wrbuf_len(out.get()));
}

constexpr const char* kMarcXmlNamespace = "http://www.loc.gov/MARC21/slim";

// An element of MARCXML: in its namespace, or in none, as some exporters
// write it. The same names in another namespace are another vocabulary.
bool IsMarcElement(const xmlNode* node, const char* name) {
    return node->type == XML_ELEMENT_NODE &&
           std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0 &&
           (node->ns == nullptr || node->ns->href == nullptr ||
            std::strcmp(reinterpret_cast<const char*>(node->ns->href), kMarcXmlNamespace) == 0);
}

}  // namespace

bool LooksLikeXml(std::string_view data) {
    if (data.starts_with("\xEF\xBB\xBF")) {
        data.remove_prefix(3);
    }
    const size_t first = data.find_first_not_of(" \t\r\n");
    return first != std::string_view::npos && data[first] == '<';
}

ConvertedRecords MarcXmlToGbk(std::string_view xml) {
    ConvertedRecords result;
    // No network and no entities: the file is data, not a document to fetch
    // more of.
    const std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> document(
        xmlReadMemory(
            xml.data(), static_cast<int>(xml.size()), nullptr, nullptr,
            XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | XML_PARSE_BIG_LINES),
        xmlFreeDoc);
    const xmlNode* root = document ? xmlDocGetRootElement(document.get()) : nullptr;
    if (root == nullptr) {
        result.error = "not well-formed XML";
        return result;
    }
    std::vector<const xmlNode*> records;
    if (IsMarcElement(root, "record")) {
        records.push_back(root);
    } else if (IsMarcElement(root, "collection")) {
        for (const xmlNode* child = root->children; child != nullptr; child = child->next) {
            if (IsMarcElement(child, "record")) {
                records.push_back(child);
            } else if (child->type == XML_ELEMENT_NODE) {
                // Skipping it would pass over records the file meant to hold.
                result.error = "the collection holds a <" +
                               std::string(reinterpret_cast<const char*>(child->name)) +
                               "> element, which is no MARCXML record";
                return result;
            }
        }
    } else {
        result.error = "no MARCXML collection or record";
        return result;
    }
    for (size_t i = 0; i < records.size(); ++i) {
        std::string error;
        result.stream += Rebuild(
            [&](yaz_marc_t marc) { return yaz_marc_read_xml(marc, records[i]) == 0; }, error);
        const std::string place = "line " + std::to_string(xmlGetLineNo(records[i]));
        if (!error.empty()) {
            result.error = "MARCXML record " + std::to_string(i + 1) + " (" + place + "): " + error;
            return result;
        }
        result.places.push_back(place);
    }
    return result;
}

ConvertedRecords Utf8RecordsToGbk(std::string_view data) {
    ConvertedRecords result;
    for (const StreamPiece& piece : SplitRecordStream(data)) {
        result.places.push_back("byte " + std::to_string(piece.offset));
        const bool unicode = piece.terminated && piece.bytes.size() > kLeaderCharacterCoding &&
                             piece.bytes[kLeaderCharacterCoding] == 'a' &&
                             !FindRecordDamage(piece.bytes);
        if (!unicode) {
            result.stream += piece.bytes;  // import judges it as it is
            continue;
        }
        const std::string where =
            "record " + std::to_string(piece.number) + " (" + result.places.back() + ")";
        if (!text::IsUtf8(piece.bytes)) {
            // libyaz would empty every subfield it cannot read, and the
            // record would be stored without its texts.
            result.error = where +
                           ": marked as UTF-8 (leader position 9 \"a\") but holds bytes that "
                           "are no UTF-8";
            return result;
        }
        std::string error;
        result.stream += Rebuild(
            [&](yaz_marc_t marc) {
                return yaz_marc_read_iso2709(marc, piece.bytes.data(),
                                             static_cast<int>(piece.bytes.size())) > 0;
            },
            error);
        if (!error.empty()) {
            result.error = where + ": " + error;
            return result;
        }
    }
    return result;
}

}  // namespace verode::service
