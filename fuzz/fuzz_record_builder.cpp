// Any field lines: the builder gives either nothing (a record too large for
// ISO 2709) or a record whose leader and directory agree with its bytes, and
// the title reader reads it without leaving it.

#include <cstdint>
#include <string_view>

#include "sound_record.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view lines(reinterpret_cast<const char*>(data), size);
    RequireSoundRecord(lines);
    return 0;
}
