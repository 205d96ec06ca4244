/*
 * Turns the written names of export forms and list encodings into enum values and back, and builds
 * the starting Settings from the build's constants. Parsing and naming read the same tables, so a
 * new form or encoding needs only its table entry here. Names match exactly, case included, once
 * the blanks and tabs around them are dropped.
 */
#include "settings/settings.h"

#include <algorithm>
#include <array>
#include <utility>

#include "text/codepage.h"
#include "verode/build_settings.h"

namespace verode {

namespace {

constexpr std::array<std::pair<std::string_view, ExportForm>, 3> kExportForms{{
    {"iso2709", ExportForm::Iso2709},
    {"utf8", ExportForm::Utf8Iso2709},
    {"marcxml", ExportForm::MarcXml},
}};

// Where a value has two spellings the first one is the name ListEncodingName gives back, so
// "utf-8" has to stay above "utf8".
constexpr std::array<std::pair<std::string_view, ListEncoding>, 6> kListEncodings{{
    {"auto", ListEncoding::Auto},
    {"gbk", ListEncoding::Gbk},
    {"utf-8", ListEncoding::Utf8},
    {"utf8", ListEncoding::Utf8},
    {"utf-16", ListEncoding::Utf16},
    {"utf16", ListEncoding::Utf16},
}};

std::string_view TrimBlanks(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) {
        s.remove_prefix(1);
    }
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) {
        s.remove_suffix(1);
    }
    return s;
}

}  // namespace

Settings DefaultSettings() {
    Settings s;
    s.serviceHost = std::string(build::kServiceHost);
    s.opacHost = std::string(build::kOpacHost);
    // The build's texts are UTF-8 while these two fields hold GBK, hence the conversion here and
    // on the next line.
    s.agencyName = text::Utf8ToGbk(build::kAgencyNameUtf8);
    s.contactLine = text::Utf8ToGbk(build::kContactLineUtf8);
    s.failurePauseMs = build::kFailurePauseMs;
    s.httpConnectTimeoutMs = build::kHttpConnectTimeoutMs;
    s.httpTotalTimeoutMs = build::kHttpTotalTimeoutMs;
    s.sources = {OpacSourceSettings()};
    return s;
}

SourceSettings OpacSourceSettings() {
    SourceSettings opac;
    opac.name = "opac";
    // A public OPAC scraped without pauses blocks the library's address.
    opac.minIntervalMs = 500;
    return opac;
}

// " utf8 , marcxml" gives Utf8Iso2709 then MarcXml, in the order written. "utf8," is refused,
// because the empty piece after the comma matches no name; only wholly blank text means no forms.
std::optional<std::vector<ExportForm>> ParseExportForms(std::string_view names) {
    std::vector<ExportForm> forms;
    if (TrimBlanks(names).empty()) {
        return forms;
    }
    while (true) {
        const std::size_t comma = names.find(',');
        // Without a comma the count is npos, and substr then takes the rest of the text as the
        // last name.
        const std::string_view name = TrimBlanks(names.substr(0, comma));
        const auto known = std::find_if(kExportForms.begin(), kExportForms.end(),
                                        [name](const auto& entry) { return entry.first == name; });
        if (known == kExportForms.end() ||
            std::find(forms.begin(), forms.end(), known->second) != forms.end()) {
            return std::nullopt;
        }
        forms.push_back(known->second);
        if (comma == std::string_view::npos) {
            return forms;
        }
        names.remove_prefix(comma + 1);
    }
}

std::string_view ExportFormName(ExportForm form) {
    for (const auto& [name, value] : kExportForms) {
        if (value == form) {
            return name;
        }
    }
    // Reached only by a value that has no table entry.
    return {};
}

std::optional<ListEncoding> ParseListEncoding(std::string_view name) {
    name = TrimBlanks(name);
    for (const auto& [known, value] : kListEncodings) {
        if (known == name) {
            return value;
        }
    }
    return std::nullopt;
}

std::string_view ListEncodingName(ListEncoding encoding) {
    for (const auto& [name, value] : kListEncodings) {
        if (value == encoding) {
            return name;
        }
    }
    return {};
}

}  // namespace verode
