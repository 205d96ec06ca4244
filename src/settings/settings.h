#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace verode {

// Extra forms of the records file, written beside the default one from the
// same records.
enum class ExportForm {
    Iso2709,      // <base>_ok.mrc: GBK, a plain record stream with nothing between records
    Utf8Iso2709,  // <base>_ok.utf8.mrc: UTF-8, 100 $a marked as Unicode
    MarcXml,      // <base>_ok.xml: a MARCXML collection in UTF-8
};

// How the ISBN list's bytes are read. Auto tells UTF-16 and UTF-8 lists by
// their BOM or content and reads everything else as GBK.
enum class ListEncoding { Auto, Gbk, Utf8, Utf16 };

// The tool's settings, handed to the code that needs them so that tests
// (and the batch program) can run against their own service and OPAC.
struct Settings {
    std::string serviceHost;  // host[:port]; "https://host[:port]" for a service with TLS
    std::string opacHost;
    std::string agencyName;   // GBK
    std::string contactLine;  // GBK
    int failurePauseMs = 0;
    int httpConnectTimeoutMs = 0;
    int httpTotalTimeoutMs = 0;
    // What the service grants a user who is not logged in, shown in the window.
    int anonymousDailyLimit = 20;
    // Hit pages the OPAC fallback reads for one ISBN before it gives up on the rest.
    int maxHitPages = 50;
    std::vector<ExportForm> alsoWrite;
    ListEncoding listEncoding = ListEncoding::Auto;
};

// The values this build was configured with, texts converted to GBK.
Settings DefaultSettings();

// "iso2709,utf8,marcxml" (any subset, any order, no repeats); empty text is no
// extra form. Nothing for an unknown name.
std::optional<std::vector<ExportForm>> ParseExportForms(std::string_view names);
std::string_view ExportFormName(ExportForm form);

// "auto", "gbk", "utf-8" / "utf8", "utf-16" / "utf16".
std::optional<ListEncoding> ParseListEncoding(std::string_view name);
std::string_view ListEncodingName(ListEncoding encoding);

}  // namespace verode
