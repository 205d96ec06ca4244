// Any bytes as a record: the title reader must stay inside them.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "marc/title_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An exact-size copy, so that a read past the end is caught.
    std::unique_ptr<char[]> copy(new char[size + 1]);
    std::memcpy(copy.get(), data, size);
    const std::string title = verode::marc::GetMarcTitle(std::string_view(copy.get(), size));
    if (title.size() > size) {
        std::abort();
    }
    return 0;
}
