#include "settings/config_reader.h"

#include "text/control_bytes.h"

namespace verode {

namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kSection = "verode";

std::string_view TrimBlanks(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!s.empty() && blank(s.front())) {
        s.remove_prefix(1);
    }
    while (!s.empty() && blank(s.back())) {
        s.remove_suffix(1);
    }
    return s;
}

std::string Where(std::string_view fileName, int line) {
    return text::ShowControlBytes(fileName) + ":" + std::to_string(line) + "：";
}

}  // namespace

ConfigReadResult ReadConfigEntries(std::string_view contents, std::string_view fileName) {
    ConfigReadResult result;
    if (contents.starts_with(kUtf8Bom)) {
        contents.remove_prefix(kUtf8Bom.size());
    }
    int lineNumber = 0;
    while (!contents.empty()) {
        ++lineNumber;
        const std::size_t end = contents.find('\n');
        const std::string_view line = TrimBlanks(contents.substr(0, end));
        contents.remove_prefix(end == std::string_view::npos ? contents.size() : end + 1);

        if (line.empty() || line.front() == '#' || line.front() == ';') {
            continue;
        }
        if (line.front() == '[') {
            // Keys under a section we do not know would be read as ours or
            // silently dropped; neither is what the writer meant.
            if (line.back() != ']' || TrimBlanks(line.substr(1, line.size() - 2)) != kSection) {
                result.error = Where(fileName, lineNumber) + "未知的节“" +
                               text::ShowControlBytes(line) + "”，只有 [verode]";
                return result;
            }
            continue;
        }
        const std::size_t equals = line.find('=');
        const std::string_view key = equals == std::string_view::npos
                                         ? std::string_view{}
                                         : TrimBlanks(line.substr(0, equals));
        if (key.empty()) {
            result.error = Where(fileName, lineNumber) + "此行应为“键 = 值”：“" +
                           text::ShowControlBytes(line) + "”";
            return result;
        }
        result.entries.push_back(
            {std::string(key), std::string(TrimBlanks(line.substr(equals + 1))), lineNumber});
    }
    return result;
}

}  // namespace verode
