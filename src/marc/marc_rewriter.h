#pragma once

// One libyaz MARC reader and writer: a record read (ISO 2709 or a MARCXML
// <record>) and written again in a layout of our choice, its text passing
// through one character conversion on the way when one is given.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace verode::marc {

enum class MarcLayout { Iso2709, MarcXml };

class MarcRewriter {
public:
    // Text passes unchanged.
    MarcRewriter();
    // Text converted from `from` to `to`, in yaz_iconv's names ("UTF-8",
    // "GB18030", "MARC8"); Ready() tells whether yaz knows the pair.
    MarcRewriter(const char* to, const char* from);
    ~MarcRewriter();
    MarcRewriter(const MarcRewriter&) = delete;
    MarcRewriter& operator=(const MarcRewriter&) = delete;

    bool Ready() const;

    // Nothing when libyaz cannot read `record` or the rewriter is not ready.
    std::optional<std::string> Rewrite(std::string_view record, MarcLayout layout);
    // One MARCXML <record> element (its text is Unicode by XML's rules, so
    // the conversion should start from "UTF-8") as ISO 2709.
    std::optional<std::string> Iso2709FromMarcXml(std::string_view xml);

private:
    struct Handles;
    std::unique_ptr<Handles> m_handles;
};

}  // namespace verode::marc
