// Any page, as the OPAC might send it: field lines, a record from them and its
// title, with the same soundness demands as for any built record.

#include <cstdint>
#include <string_view>

#include "net/opac_pages.h"
#include "sound_record.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view page(reinterpret_cast<const char*>(data), size);
    const std::string lines = verode::net::HtmlToBookData(page);
    verode::net::ReadOpacActionAddress(page);
    verode::net::ReadSetNumber(page);
    verode::net::ReadHitCount(page);
    if (lines.empty()) {
        return 0;
    }
    RequireSoundRecord(lines);
    return 0;
}
