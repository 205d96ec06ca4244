// Any field lines: the builder gives either nothing (a record too large for
// ISO 2709) or a record whose leader and directory agree with its bytes, and
// the title reader reads it without leaving it. The record is also the one
// that the plain builder of the tests makes, byte for byte.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "record_builder_reference.h"
#include "sound_record.h"

namespace {

constexpr verode::marc::LocalDateTime kNow{2026, 1, 2, 3, 4, 5};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view lines(reinterpret_cast<const char*>(data), size);
    RequireSoundRecord(lines);

    static verode::marc::RecordBuilder builder("AGENCY", [] { return kNow; });
    if (builder.BookDataToBookMarc(lines) !=
        verode::marc::testutil::BuildRecordPlainly(lines, "AGENCY", kNow)) {
        std::fprintf(stderr, "the builder and the plain builder disagree\n");
        std::abort();
    }
    return 0;
}
