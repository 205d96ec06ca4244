#include "admin/marc_conversion.h"

#include <libxml/entities.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <yaz/marcdisp.h>
#include <yaz/yaz-iconv.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "admin/iso2709_stream.h"
#include "text/codepage.h"

namespace verode::service {

namespace {

constexpr size_t kLeaderCharacterCoding = 9;
constexpr size_t kLeaderEntryMap = 20;

// One record through libyaz: read by `read`, written as ISO 2709 with its
// data converted from UTF-8 and its leader marked as not Unicode. A record
// that grows past ISO 2709's limits in GBK (a character of two UTF-8 bytes
// may take four) is refused: libyaz would drop the fields past 99,999 bytes
// without a word, and write a field past 9,999 bytes with a length that
// does not fit its directory.
// `leader`: the record as read, or at least its leader.
template <typename Read>
std::string Rebuild(Read read, std::string_view leader, size_t fields, std::string& error) {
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
    // libyaz lays the directory out as the leader's entry map says; the
    // service keeps (and the tool reads) entries of a four-digit length, a
    // five-digit start and nothing more.
    yaz_marc_modify_leader(marc.get(), kLeaderEntryMap, "45");
    if (leader.size() > kLeaderEntryMap + 2 && leader[kLeaderEntryMap + 2] != ' ' &&
        leader[kLeaderEntryMap + 2] != '0') {
        yaz_marc_modify_leader(marc.get(), kLeaderEntryMap + 2, "0");
    }
    const std::unique_ptr<std::remove_pointer_t<WRBUF>, decltype(&wrbuf_destroy)> out(
        wrbuf_alloc(), wrbuf_destroy);
    if (yaz_marc_write_iso2709(marc.get(), out.get()) != 0) {
        error = "the record cannot be written as ISO 2709";
        return {};
    }
    std::string record(wrbuf_buf(out.get()), wrbuf_len(out.get()));
    if (const auto damage = FindLayoutDamage(record)) {
        error = "in GBK it is no sound ISO 2709 (" + *damage +
                "): a field may hold at most 9,999 bytes";
        return {};
    }
    if (const size_t kept = FieldCount(record); kept != fields) {
        error = "too long for ISO 2709 once in GBK: 99,999 bytes hold " + std::to_string(kept) +
                " of its " + std::to_string(fields) + " fields";
        return {};
    }
    return record;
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

// An element inside a record that is no MARCXML field: libyaz would read
// another namespace's field elements as its own.
std::optional<std::string> ForeignElementIn(const xmlNode* record) {
    for (const xmlNode* child = record->children; child != nullptr; child = child->next) {
        if (child->type == XML_ELEMENT_NODE && !IsMarcElement(child, "leader") &&
            !IsMarcElement(child, "controlfield") && !IsMarcElement(child, "datafield")) {
            return "the record holds a <" +
                   std::string(reinterpret_cast<const char*>(child->name)) +
                   "> element, which is no MARCXML field";
        }
    }
    return std::nullopt;
}

// The text of a record's leader element, or nothing.
std::string LeaderText(const xmlNode* record) {
    for (const xmlNode* child = record->children; child != nullptr; child = child->next) {
        if (IsMarcElement(child, "leader")) {
            const std::unique_ptr<xmlChar, decltype(xmlFree)> text(xmlNodeGetContent(child),
                                                                   xmlFree);
            return text ? std::string(reinterpret_cast<const char*>(text.get())) : std::string();
        }
    }
    return {};
}

size_t MarcFieldCount(const xmlNode* record) {
    size_t fields = 0;
    for (const xmlNode* child = record->children; child != nullptr; child = child->next) {
        if (IsMarcElement(child, "controlfield") || IsMarcElement(child, "datafield")) {
            ++fields;
        }
    }
    return fields;
}

// ISO 2709 writes a record's length in five digits, and in GBK (GB18030)
// every character of a text takes at least one byte of it.
constexpr size_t kMostRecordBytes = 99999;

// libxml2 holds texts in UTF-8, where a character of two bytes in GBK takes
// three: counting bytes would refuse Chinese records that fit.
size_t CharacterCount(std::string_view utf8) {
    return static_cast<size_t>(std::count_if(utf8.begin(), utf8.end(), [](char c) {
        return (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    }));
}

// Why a record is not converted. A record whose texts are too long for any
// ISO 2709 record is skipped like any record import cannot serve; anything
// else the file holds that no record may (an entity that reads another file,
// say) stops the import, so that nothing is lost without a word.
struct Refusal {
    std::string reason;
    bool skipped = false;
};

// libyaz reads an element's text nodes only: a text that the file gives
// through an entity of its own (<!ENTITY santi "三体">) would be left out.
// Such references become their text, when the entity is plain text
// declared in the file; any other (an external one, which would read
// another file, or one of markup or further references) is refused.
// `characters` counts the texts of the record read so far, expanded: a
// file of 166 KB that names an entity of 100 KB 22,000 times expands to
// 2 GB, so the count stops the record as soon as it passes what a record
// can hold, before the text is built.
std::optional<Refusal> ResolveEntities(xmlDoc* document, xmlNode* element, size_t& characters) {
    bool referring = false;
    bool holdsElements = false;
    for (xmlNode* child = element->children; child != nullptr; child = child->next) {
        if (child->type == XML_ELEMENT_NODE) {
            holdsElements = true;
            if (auto refused = ResolveEntities(document, child, characters)) {
                return refused;
            }
        } else if (child->type == XML_ENTITY_REF_NODE) {
            referring = true;
        }
    }
    const auto mixed = [element] {
        return Refusal{"the element <" + std::string(reinterpret_cast<const char*>(element->name)) +
                       "> mixes an entity with other content"};
    };
    if (holdsElements) {
        // The blanks between fields, which libyaz passes over.
        return referring ? std::optional(mixed()) : std::nullopt;
    }
    std::string text;
    for (const xmlNode* child = element->children; child != nullptr; child = child->next) {
        std::string_view piece;
        if (child->type == XML_TEXT_NODE && child->content != nullptr) {
            piece = reinterpret_cast<const char*>(child->content);
        } else if (child->type == XML_ENTITY_REF_NODE) {
            const std::string name = reinterpret_cast<const char*>(child->name);
            const xmlEntity* entity = xmlGetDocEntity(document, child->name);
            piece = entity != nullptr && entity->content != nullptr
                        ? reinterpret_cast<const char*>(entity->content)
                        : "";
            if (entity == nullptr || entity->etype != XML_INTERNAL_GENERAL_ENTITY ||
                piece.find_first_of("&<") != std::string_view::npos) {
                return Refusal{"the entity &" + name +
                               "; is not read: only entities of plain text declared in the "
                               "file are"};
            }
        } else if (child->type != XML_COMMENT_NODE && child->type != XML_PI_NODE && referring) {
            return mixed();
        }
        characters += CharacterCount(piece);
        if (characters > kMostRecordBytes) {
            return Refusal{
                "too long for ISO 2709: its texts, entities expanded, hold more than "
                "99,999 characters",
                true};
        }
        if (referring) {
            text += piece;
        }
    }
    if (!referring) {
        return std::nullopt;
    }
    while (element->children != nullptr) {
        xmlNode* child = element->children;
        xmlUnlinkNode(child);
        xmlFreeNode(child);
    }
    xmlAddChild(element, xmlNewDocTextLen(document, reinterpret_cast<const xmlChar*>(text.data()),
                                          static_cast<int>(text.size())));
    return std::nullopt;
}

}  // namespace

std::vector<StreamPiece> ConvertedRecords::Pieces() const {
    std::vector<StreamPiece> pieces;
    pieces.reserve(records.size());
    for (const RecordPiece& record : records) {
        pieces.push_back(record.View());
    }
    return pieces;
}

bool LooksLikeXml(std::string_view data) {
    // UTF-16, which libxml2 reads by its byte order mark, is no ISO 2709:
    // a record begins with its length in digits.
    if (data.starts_with("\xFF\xFE") || data.starts_with("\xFE\xFF")) {
        return true;
    }
    if (data.starts_with("\xEF\xBB\xBF")) {
        data.remove_prefix(3);
    }
    const size_t first = data.find_first_not_of(" \t\r\n");
    return first != std::string_view::npos && data[first] == '<';
}

ConvertedRecords MarcXmlToGbk(std::string_view xml) {
    ConvertedRecords result;
    // No network and no entities substituted by the parser: the file is
    // data, not a document to fetch more of. CDATA sections are text.
    const std::unique_ptr<xmlDoc, decltype(&xmlFreeDoc)> document(
        xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr,
                      XML_PARSE_NONET | XML_PARSE_NOCDATA | XML_PARSE_NOERROR |
                          XML_PARSE_NOWARNING | XML_PARSE_BIG_LINES),
        xmlFreeDoc);
    xmlNode* root = document ? xmlDocGetRootElement(document.get()) : nullptr;
    if (root == nullptr) {
        result.error = "not well-formed XML";
        return result;
    }
    std::vector<xmlNode*> records;
    if (IsMarcElement(root, "record")) {
        records.push_back(root);
    } else if (IsMarcElement(root, "collection")) {
        for (xmlNode* child = root->children; child != nullptr; child = child->next) {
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
        // An SRU answer or another wrapper holds records in a vocabulary of
        // its own: say what was found, so the administrator knows to unwrap.
        const std::string name = reinterpret_cast<const char*>(root->name);
        const std::string space =
            root->ns != nullptr && root->ns->href != nullptr
                ? std::string(" in ") + reinterpret_cast<const char*>(root->ns->href)
                : std::string(" in no namespace");
        result.error = "no MARCXML collection or record: the document is <" + name + ">" + space +
                       "; MARCXML is <collection> or <record> in " + std::string(kMarcXmlNamespace);
        return result;
    }
    for (size_t i = 0; i < records.size(); ++i) {
        const std::string place = "line " + std::to_string(xmlGetLineNo(records[i]));
        std::string error;
        std::string converted;
        size_t characters = 0;
        if (auto refused = ForeignElementIn(records[i])) {
            error = std::move(*refused);
        } else if (auto unread = ResolveEntities(document.get(), records[i], characters)) {
            if (unread->skipped) {
                result.records.push_back(
                    RecordPiece{i + 1, 0, {}, true, std::move(unread->reason)});
                result.places.push_back(place);
                continue;
            }
            error = std::move(unread->reason);
        } else {
            converted =
                Rebuild([&](yaz_marc_t marc) { return yaz_marc_read_xml(marc, records[i]) == 0; },
                        LeaderText(records[i]), MarcFieldCount(records[i]), error);
        }
        if (!error.empty()) {
            result.error = "MARCXML record " + std::to_string(i + 1) + " (" + place + "): " + error;
            return result;
        }
        result.records.push_back(RecordPiece{i + 1, 0, std::move(converted), true, {}});
        result.places.push_back(place);
    }
    return result;
}

ConvertedRecords Utf8RecordsToGbk(std::string_view data) {
    ConvertedRecords result;
    for (const StreamPiece& piece : SplitAtRecordTerminators(data)) {
        result.places.push_back("byte " + std::to_string(piece.offset));
        const bool unicode = piece.terminated && piece.bytes.size() > kLeaderCharacterCoding &&
                             piece.bytes[kLeaderCharacterCoding] == 'a' &&
                             !FindRecordDamage(piece.bytes);
        // Kept apart as they were cut: put back together, a piece that a line
        // end cut short could run on into a converted record of another
        // length.
        RecordPiece& kept = result.records.emplace_back(
            RecordPiece{piece.number, piece.offset, {}, piece.terminated, {}});
        if (!unicode) {
            kept.bytes = piece.bytes;  // import judges it as it is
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
        kept.bytes = Rebuild(
            [&](yaz_marc_t marc) {
                return yaz_marc_read_iso2709(marc, piece.bytes.data(),
                                             static_cast<int>(piece.bytes.size())) > 0;
            },
            piece.bytes, FieldCount(piece.bytes), error);
        if (!error.empty()) {
            result.error = where + ": " + error;
            return result;
        }
    }
    return result;
}

}  // namespace verode::service
