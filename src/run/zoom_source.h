#pragma once

#include "net/zoom_target.h"
#include "run/record_source.h"
#include "settings/settings.h"

namespace verode::run {

// A Z39.50 or SRU target, asked for both forms of the ISBN at once.
class ZoomSource : public RecordSource {
public:
    explicit ZoomSource(SourceSettings source);

    std::string_view Name() const override { return m_name; }
    SourceAnswer RecordsFor(const IsbnQuery& query, SourceContext& context) override;

private:
    std::string m_name;
    RecordForm m_form;
    net::ZoomTarget m_target;
};

}  // namespace verode::run
