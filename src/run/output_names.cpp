/*
 * Derives the output names by plain byte work on the path, without touching the disk.
 */
#include "run/output_names.h"

#include "text/byte_string.h"

namespace verode::run {

std::string BaseNameOf(std::string_view path) {
    // Scans backwards, so the last dot wins: "a/list.2.txt" gives "a/list.2", while "a.b/list"
    // meets the slash first and stays whole.
    for (std::size_t i = path.size(); i-- > 0;) {
        const char c = path[i];
        if (c == '.') {
            return std::string(path.substr(0, i));
        }
        if (c == '/' || c == '\\') {
            break;
        }
    }
    return std::string(path);
}

std::string RecordsFileName(std::string_view base, bool iso) {
    return std::string(base) + (iso ? "_ok.iso" : "_ok.txt");
}

std::string Marc21FileName(std::string_view recordsPath) {
    return BaseNameOf(recordsPath) + ".marc21.mrc";
}

std::string NotFoundFileName(std::string_view base) {
    return std::string(base) + "_not.txt";
}

std::string SwitchRecordsExtension(std::string_view shownName, bool iso) {
    const std::string_view name = text::trimView(shownName);
    // Keeps the subtraction below from wrapping around; a name of exactly 4 bytes leaves just the
    // new extension.
    if (name.size() <= 3) {
        return std::string(shownName);
    }
    return std::string(name.substr(0, name.size() - 4)) + (iso ? ".iso" : ".txt");
}

}  // namespace verode::run
