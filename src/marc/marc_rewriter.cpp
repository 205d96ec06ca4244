/*
 * Reads one MARC record into a libyaz handle and writes it back out as ISO 2709 or MARCXML. Both
 * public conversions load the shared handle first and then go through Written(), which renders
 * whatever was loaded last. Handle and output buffer are reused from call to call, so calls on one
 * rewriter must not overlap. A rewriter whose character conversion could not be opened stays not
 * ready and gives nothing.
 */
#include "marc/marc_rewriter.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <yaz/marcdisp.h>
#include <yaz/wrbuf.h>
#include <yaz/yaz-iconv.h>

#include <limits>

#include "marc/record_view.h"

namespace verode::marc {

namespace {

struct XmlDocument {
    xmlDocPtr document = nullptr;

    // The size is cast to int, so callers must bound it first. NONET keeps the parser from
    // fetching anything over the network.
    explicit XmlDocument(std::string_view xml)
        : document(xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr,
                                 XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING)) {}
    ~XmlDocument() {
        if (document != nullptr) {
            xmlFreeDoc(document);
        }
    }
    // A copy would free the same tree twice.
    XmlDocument(const XmlDocument&) = delete;
    XmlDocument& operator=(const XmlDocument&) = delete;
};

}  // namespace

struct MarcRewriter::Handles {
    yaz_marc_t marc = yaz_marc_create();
    WRBUF out = wrbuf_alloc();
    yaz_iconv_t conversion = nullptr;
    bool ready = true;

    Handles() = default;
    ~Handles() {
        wrbuf_destroy(out);
        yaz_marc_destroy(marc);
        // The conversion is closed last because the MARC handle still refers to it until
        // destroyed.
        if (conversion != nullptr) {
            yaz_iconv_close(conversion);
        }
    }
    Handles(const Handles&) = delete;
    Handles& operator=(const Handles&) = delete;

    std::optional<std::string> Written(int mode) {
        yaz_marc_xml(marc, mode);
        // Drops the previous record's bytes; without it the new record would be appended to them.
        wrbuf_rewind(out);
        if (yaz_marc_write_mode(marc, out) != 0) {
            return std::nullopt;
        }
        return std::string(wrbuf_buf(out), wrbuf_len(out));
    }
};

MarcRewriter::MarcRewriter() : m_handles(std::make_unique<Handles>()) {}

// Delegating creates the handles before the body uses them.
MarcRewriter::MarcRewriter(const char* to, const char* from) : MarcRewriter() {
    m_handles->conversion = yaz_iconv_open(to, from);
    m_handles->ready = m_handles->conversion != nullptr;
    if (m_handles->ready) {
        yaz_marc_iconv(m_handles->marc, m_handles->conversion);
    }
}

MarcRewriter::~MarcRewriter() = default;

bool MarcRewriter::Ready() const {
    return m_handles->ready;
}

std::optional<std::string> MarcRewriter::Rewrite(std::string_view record, MarcLayout layout) {
    if (!m_handles->ready || record.size() < kLeaderLength ||
        record.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        return std::nullopt;
    }
    // Success is a positive count of bytes, unlike the XML reader, where it is zero.
    if (yaz_marc_read_iso2709(m_handles->marc, record.data(), static_cast<int>(record.size())) <=
        0) {
        return std::nullopt;
    }
    return m_handles->Written(layout == MarcLayout::MarcXml ? YAZ_MARC_MARCXML : YAZ_MARC_ISO2709);
}

std::optional<std::string> MarcRewriter::Iso2709FromMarcXml(std::string_view xml) {
    if (!m_handles->ready ||
        xml.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        return std::nullopt;
    }
    const XmlDocument parsed(xml);
    if (parsed.document == nullptr ||
        yaz_marc_read_xml(m_handles->marc, xmlDocGetRootElement(parsed.document)) != 0) {
        return std::nullopt;
    }
    // The string is complete before `parsed` frees the tree.
    return m_handles->Written(YAZ_MARC_ISO2709);
}

}  // namespace verode::marc
