// Any page, as the OPAC might send it: field lines, a record from them and its
// title, with the same soundness demands as for any built record.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "iso2709_reader.h"
#include "marc/record_builder.h"
#include "marc/title_reader.h"
#include "net/opac_pages.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view page(reinterpret_cast<const char*>(data), size);
    const std::string lines = verode::net::HtmlToBookData(page);
    verode::net::ReadOpacActionAddress(page);
    verode::net::ReadSetNumber(page);
    verode::net::ReadHitCount(page);
    if (lines.empty()) {
        return 0;
    }
    verode::marc::RecordBuilder builder("AGENCY",
                                        [] { return verode::marc::LocalDateTime{2026, 1, 2, 3, 4, 5}; });
    const std::string record = builder.BookDataToBookMarc(lines);
    if (record.empty()) {
        return 0;
    }
    const auto read = verode::marc::testutil::ReadIso2709(record);
    if (!read.problems.empty()) {
        std::fprintf(stderr, "unsound record: %s\n", read.problems.front().c_str());
        std::abort();
    }
    verode::marc::GetMarcTitle(record);
    return 0;
}
