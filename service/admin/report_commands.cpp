#include "admin/report_commands.h"

#include <string>

#include "text/codepage.h"
#include "text/control_bytes.h"

namespace verode::service {

const std::string_view kReportsHelp = R"(Usage: verode-service reports [--limit N] [--db FILE]

Shows the newest N usage reports (default 50) that clients sent after their
runs: user code (wudcjt41_zwkz for anonymous runs), total ISBNs, ISBNs
found, records, time received and client address.
)";

int RunReports(Command& c) {
    // A code is whatever a client sent: a terminal escape or a tab that
    // would forge a column is shown as \xNN, and so a backslash as \\.
    constexpr auto kListing = text::Backslash::Doubled;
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
        c.env.out << report.receivedAt << "\t" << text::ShowControlBytes(report.address, kListing)
                  << "\t" << text::ShowControlBytes(text::GbkToUtf8(report.code), kListing) << "\t"
                  << report.n1 << "\t" << report.n2 << "\t" << report.n3 << "\n";
    }
    return kDone;
}

}  // namespace verode::service
