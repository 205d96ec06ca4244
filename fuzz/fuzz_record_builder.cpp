// Any field lines: the builder gives either nothing (a record too large for
// ISO 2709) or a record whose leader and directory agree with its bytes, and
// the title reader reads it without leaving it.

#include <cstdint>
#include <string_view>

#include "marc/record_builder.h"
#include "sound_record.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view lines(reinterpret_cast<const char*>(data), size);
    verode::marc::RecordBuilder builder(
        "AGENCY", [] { return verode::marc::LocalDateTime{2026, 1, 2, 3, 4, 5}; });
    const std::string record = builder.BookDataToBookMarc(lines);
    if (record.empty()) {
        return 0;
    }
    RequireSoundRecord(record);
    return 0;
}
