/*
 * Splits the text of a settings file into key and value entries, each tagged with its line number
 * and the section it stands under. A single pass walks the lines; a heading changes the current
 * section, and the entries after it carry that section until the next heading. Whether a key is
 * known or a value usable is not judged here. The first bad line ends the pass, and what was
 * gathered before it stays in the result, so a caller has to look at the error first.
 */
#include "settings/config_reader.h"

#include <algorithm>

#include "text/control_bytes.h"

namespace verode {

namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kSection = "verode";
constexpr std::string_view kSourceSection = "source";

// CR counts as a blank, so a file with CR LF line ends leaves no CR on its values.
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

bool IsSourceNameByte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.';
}

// A section heading: [verode] or [source NAME]. Keys under a section we do
// not know would be read as ours or silently dropped; neither is what the
// writer meant. False, with the error set, for anything else.
bool ReadSection(std::string_view line, std::string_view fileName, int lineNumber,
                 std::string& source, ConfigReadResult& result) {
    // A lone "[" fails the test of the last byte, which keeps the length less two from wrapping
    // below zero. A heading that is never closed comes out empty and is refused as unknown.
    const std::string_view inside =
        line.back() == ']' ? TrimBlanks(line.substr(1, line.size() - 2)) : std::string_view{};
    // [verode] may come again after a source section; clearing the name makes the keys that follow
    // the tool's own once more.
    if (inside == kSection) {
        source.clear();
        return true;
    }
    // A blank must follow the word, so [source] and [sourcenlc] are both refused. The size test
    // comes first to keep the index inside the text.
    const bool sourceHeading =
        inside.size() > kSourceSection.size() && inside.starts_with(kSourceSection) &&
        (inside[kSourceSection.size()] == ' ' || inside[kSourceSection.size()] == '\t');
    if (!sourceHeading) {
        result.error = Where(fileName, lineNumber) + "未知的节“" + text::ShowControlBytes(line) +
                       "”，只有 [verode] 和 [source 名称]";
        return false;
    }
    const std::string_view name = TrimBlanks(inside.substr(kSourceSection.size()));
    if (name.empty() || !std::all_of(name.begin(), name.end(), IsSourceNameByte)) {
        result.error = Where(fileName, lineNumber) + "来源名“" + text::ShowControlBytes(name) +
                       "”不可用：只能由 ASCII 字母、数字、-、_ 和 . 组成";
        return false;
    }
    // Two sections of one name in one file are a copy left behind: which of
    // them the writer means cannot be told.
    for (const ConfigSourceSection& earlier : result.sources) {
        if (earlier.name == name) {
            result.error = Where(fileName, lineNumber) + "[source " + std::string(name) +
                           "] 在本文件第 " + std::to_string(earlier.line) + " 行已有";
            return false;
        }
    }
    source = std::string(name);
    result.sources.push_back({source, lineNumber});
    return true;
}

}  // namespace

ConfigReadResult ReadConfigEntries(std::string_view contents, std::string_view fileName) {
    ConfigReadResult result;
    if (contents.starts_with(kUtf8Bom)) {
        contents.remove_prefix(kUtf8Bom.size());
    }
    int lineNumber = 0;
    std::string source;  // the section the lines belong to; empty: [verode]
    while (!contents.empty()) {
        ++lineNumber;
        const std::size_t end = contents.find('\n');
        const std::string_view line = TrimBlanks(contents.substr(0, end));
        // The LF is taken along with its line, or the next turn would start on it and count a line
        // that is not there.
        contents.remove_prefix(end == std::string_view::npos ? contents.size() : end + 1);

        if (line.empty() || line.front() == '#' || line.front() == ';') {
            continue;
        }
        if (line.front() == '[') {
            if (!ReadSection(line, fileName, lineNumber, source, result)) {
                return result;
            }
            continue;
        }
        // The first "=" divides the line: `url = a=b` gives the key url and the value "a=b". A
        // line "= b" has an empty key and is refused like one without "=".
        const std::size_t equals = line.find('=');
        const std::string_view key = equals == std::string_view::npos
                                         ? std::string_view{}
                                         : TrimBlanks(line.substr(0, equals));
        if (key.empty()) {
            // "password secret" lost its "=": the line is the password itself.
            result.error =
                Where(fileName, lineNumber) + "此行应为“键 = 值”" +
                (line.starts_with("password") ? std::string()
                                              : "：“" + text::ShowControlBytes(line) + "”");
            return result;
        }
        // An empty value still makes an entry, and a key given twice makes two.
        result.entries.push_back({std::string(key),
                                  std::string(TrimBlanks(line.substr(equals + 1))), lineNumber,
                                  source});
    }
    return result;
}

}  // namespace verode
