#include "admin/report_commands.h"

#include <string>

#include "text/codepage.h"

namespace verode::service {

const std::string_view kReportsHelp = R"(Usage: verode-service reports [--limit N] [--db FILE]

Shows the newest N usage reports (default 50) that clients sent after their
runs: user code (wudcjt41_zwkz for anonymous runs), total ISBNs, ISBNs
found, records, time received and client address.
)";

namespace {

// A code is whatever a client sent: control bytes (a terminal escape, a tab
// that would forge a column) are shown as \xNN, and so a backslash as \\.
std::string EscapeControls(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string shown;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            shown += "\\x";
            shown += kHex[byte >> 4];
            shown += kHex[byte & 0xF];
        } else if (c == '\\') {
            shown += "\\\\";
        } else {
            shown += c;
        }
    }
    return shown;
}

}  // namespace

int RunReports(Command& c) {
    std::int64_t limit = 50;
    if (c.args.Has("limit")) {
        const auto parsed = ParseWhole(c.args.Value("limit"), 1, 1000000);
        if (!parsed) {
            return c.Usage("--limit must be 1 to 1000000", kReportsHelp);
        }
        limit = *parsed;
    }
    auto store = OpenExisting(c.DatabaseFile());
    c.env.out << "received\taddress\tcode\ttotal\tfound\trecords\n";
    for (const UsageReport& report : store->ListReports(limit)) {
        c.env.out << report.receivedAt << "\t" << EscapeControls(report.address) << "\t"
                  << EscapeControls(text::GbkToUtf8(report.code)) << "\t" << report.n1 << "\t"
                  << report.n2 << "\t" << report.n3 << "\n";
    }
    return kDone;
}

}  // namespace verode::service
