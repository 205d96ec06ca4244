#pragma once

// A target's records made the run's own: UNIMARC as GBK ISO 2709 (GB18030's
// four-byte form for what GBK lacks), MARC21 as UTF-8 ISO 2709 with leader
// position 9 'a'. Records already in that character set keep their bytes.

#include <optional>
#include <string>
#include <string_view>

#include "marc/marc_rewriter.h"
#include "settings/settings.h"

namespace verode::net {

class ZoomRecordConverter {
public:
    ZoomRecordConverter(RecordSyntax syntax, RecordCharset charset);

    // Nothing for bytes that are no sound ISO 2709 or that libyaz cannot read
    // in the target's character set.
    std::optional<std::string> FromIso2709(std::string_view record);
    // One MARCXML <record> (what SRU hands out), whose text is Unicode
    // whatever the target's ISO 2709 records are in.
    std::optional<std::string> FromMarcXml(std::string_view xml);

private:
    std::optional<std::string> Finished(std::optional<std::string> record) const;

    RecordSyntax m_syntax;
    bool m_keepBytes;
    // From the target's character set to ours; for MARC-8 to UNIMARC only as
    // far as UTF-8, as no converter goes from MARC-8 to GB18030 directly.
    marc::MarcRewriter m_fromTarget;
    marc::MarcRewriter m_fromUnicode;
    bool m_twoSteps;
};

}  // namespace verode::net
