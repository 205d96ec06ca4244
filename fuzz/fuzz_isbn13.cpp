// Any line: never a crash, and a result is always a well-formed ISBN that the
// check-digit option either confirms unchanged or refuses.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "isbn/isbn13.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view line(reinterpret_cast<const char*>(data), size);
    const std::string plain = verode::isbn::GetIsbn13(line, false);
    const std::string checked = verode::isbn::GetIsbn13(line, true);
    if (!plain.empty()) {
        if (plain.size() != 13) {
            std::abort();
        }
        for (int i = 0; i < 12; ++i) {
            if (plain[i] < '0' || plain[i] > '9') {
                std::abort();
            }
        }
    }
    if (!checked.empty() && checked != plain) {
        std::abort();
    }
    // A completed ISBN always passes its own check.
    if (!plain.empty() && plain[12] >= '0' && plain[12] <= '9' &&
        verode::isbn::GetIsbn13(plain, true).empty() && checked == plain) {
        std::abort();
    }
    return 0;
}
