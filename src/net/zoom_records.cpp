#include "net/zoom_records.h"

#include "marc/record_view.h"

namespace verode::net {

namespace {

constexpr std::size_t kLeaderCharacterCoding = 9;

const char* OurCharset(RecordSyntax syntax) {
    return syntax == RecordSyntax::Marc21 ? "UTF-8" : "GB18030";
}

const char* TargetCharset(RecordSyntax syntax, RecordCharset charset) {
    switch (charset) {
        case RecordCharset::Utf8:
            return "UTF-8";
        case RecordCharset::Marc8:
            // MARC21 keeps MARC-8's combining marks apart, as its UTF-8
            // records do; for GBK they are composed, so that a letter GBK has
            // (é, ü) is written as GBK writes it.
            return syntax == RecordSyntax::Marc21 ? "MARC8" : "MARC8s";
        case RecordCharset::Gbk:
            break;
    }
    // GBK's bytes read as GB18030 are the same characters, and GB18030 also
    // reads the four-byte sequences a GBK target may hold.
    return "GB18030";
}

bool KeepsBytes(RecordSyntax syntax, RecordCharset charset) {
    return syntax == RecordSyntax::Marc21 ? charset == RecordCharset::Utf8
                                          : charset == RecordCharset::Gbk;
}

bool NeedsTwoSteps(RecordSyntax syntax, RecordCharset charset) {
    return syntax == RecordSyntax::Unimarc && charset == RecordCharset::Marc8;
}

bool Sound(std::string_view record) {
    return !marc::RecordView(record).FindDamage().has_value();
}

}  // namespace

ZoomRecordConverter::ZoomRecordConverter(RecordSyntax syntax, RecordCharset charset)
    : m_syntax(syntax),
      m_keepBytes(KeepsBytes(syntax, charset)),
      m_fromTarget(NeedsTwoSteps(syntax, charset) ? "UTF-8" : OurCharset(syntax),
                   TargetCharset(syntax, charset)),
      m_fromUnicode(OurCharset(syntax), "UTF-8"),
      m_twoSteps(NeedsTwoSteps(syntax, charset)) {}

std::optional<std::string> ZoomRecordConverter::FromIso2709(std::string_view record) {
    if (!Sound(record)) {
        return std::nullopt;
    }
    if (m_keepBytes) {
        std::string kept(record);
        if (m_syntax == RecordSyntax::Marc21) {
            kept[kLeaderCharacterCoding] = 'a';
        }
        return kept;
    }
    std::optional<std::string> converted = m_fromTarget.Rewrite(record, marc::MarcLayout::Iso2709);
    if (converted && m_twoSteps) {
        converted = m_fromUnicode.Rewrite(*converted, marc::MarcLayout::Iso2709);
    }
    return Finished(std::move(converted));
}

std::optional<std::string> ZoomRecordConverter::FromMarcXml(std::string_view xml) {
    return Finished(m_fromUnicode.Iso2709FromMarcXml(xml));
}

std::optional<std::string> ZoomRecordConverter::Finished(std::optional<std::string> record) const {
    if (!record || !Sound(*record)) {
        return std::nullopt;
    }
    // MARC21 says Unicode here. UNIMARC leaves it undefined; an 'a' a
    // target put there would make the catalogue service's import take our
    // GBK bytes for UTF-8, and anything else is kept as the target wrote it.
    char& coding = (*record)[kLeaderCharacterCoding];
    if (m_syntax == RecordSyntax::Marc21) {
        coding = 'a';
    } else if (coding == 'a') {
        coding = ' ';
    }
    return record;
}

}  // namespace verode::net
