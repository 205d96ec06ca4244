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

// How a Z39.50 or SRU target's records are laid out.
enum class RecordSyntax { Unimarc, Marc21 };

// The character set a target's records arrive in.
enum class RecordCharset { Gbk, Utf8, Marc8 };

// Where a run looks for an ISBN's records once the catalogue service has
// none: the national library OPAC (the source named "opac", no address) or a
// Z39.50 or SRU target. A `[source NAME]` section of a settings file, or a
// `--source URL` of the batch program.
struct SourceSettings {
    // NAME of [source NAME], or a --source target's URL; "opac" is the OPAC scrape.
    std::string name;
    std::string url;  // z3950://, sru:// or sru+https://; empty for "opac"
    RecordSyntax syntax = RecordSyntax::Unimarc;
    RecordCharset charset = RecordCharset::Gbk;
    int timeoutMs = 30'000;
    int maxRecords = 10;  // records taken of one ISBN at most
    std::string sruIndex = "bath.isbn";
    std::string user;
    std::string password;  // never shown nor logged
    // Politeness towards the source's host: at least this long between two
    // requests, and no more than `maxPerMinute` (0: no cap) in any minute.
    int minIntervalMs = 0;
    int maxPerMinute = 0;
};

// The OPAC scrape as a source, with its own pacing.
SourceSettings OpacSourceSettings();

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
    // A source that failed this many times in a row is not asked for
    // `restMinutes`: a host that refuses connections would otherwise cost
    // every ISBN its time-out and the failure pause.
    int restAfterFailures = 3;
    int restMinutes = 5;
    std::vector<ExportForm> alsoWrite;
    ListEncoding listEncoding = ListEncoding::Auto;
    // PEM file of the certificate authorities trusted for https, for a
    // service or an OPAC with a certificate of a private authority; empty:
    // the system's.
    std::string caFile;
    // The sources asked, in this order, for an ISBN the service sends
    // elsewhere (its empty answer). By default the OPAC alone.
    std::vector<SourceSettings> sources = {OpacSourceSettings()};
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
