#include "marc/record_builder.h"

#include <algorithm>
#include <ctime>

#include "marc/separators.h"
#include "marc/subfield_order.h"
#include "text/byte_string.h"

namespace verode::marc {

namespace {

using text::find;
using text::substring;
using text::substringFrom;
using text::trim;

constexpr std::string_view kLineBreak = "\r\n";
constexpr std::string_view kLeaderStatus = "nam0 ";
constexpr std::string_view kLeaderEntryMap = "   450 ";
constexpr int kLeaderLength = 24;

// What the widths of the leader and the directory can express.
constexpr long long kMaxFieldLength = 9999;  // terminator included
constexpr long long kMaxPosition = 99999;    // starting position and record length

// `width` decimal digits with leading zeros. Callers keep `value` in range.
std::string Digits(long long value, int width) {
    std::string s = std::to_string(value);
    if (static_cast<int>(s.size()) < width) {
        s.insert(0, static_cast<size_t>(width) - s.size(), '0');
    }
    return s;
}

std::string TwoDigits(int value) {
    return Digits(value, 2);
}

// Items with equal sort prefixes (repeated subfields, codes that share an
// order number) are ordered by the rest of the item: bytes compared unsigned
// with ASCII letters folded to lower case, so blank < comma < digits < letters
// and GBK bytes come after all of ASCII. Items that still compare equal keep
// the order in which they were added.
unsigned char Folded(char c) {
    const auto b = static_cast<unsigned char>(c);
    return b >= 'A' && b <= 'Z' ? static_cast<unsigned char>(b + ('a' - 'A')) : b;
}

bool ItemLess(std::string_view a, std::string_view b) {
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](char x, char y) { return Folded(x) < Folded(y); });
}

}  // namespace

LocalDateTime SystemLocalTime() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    return {local.tm_year + 1900, local.tm_mon + 1, local.tm_mday,
            local.tm_hour,        local.tm_min,     local.tm_sec};
}

RecordBuilder::RecordBuilder(std::string agencyName, Clock clock)
    : m_agencyName(std::move(agencyName)), m_clock(std::move(clock)) {}

void RecordBuilder::AddItem(std::string item) {
    const auto at =
        std::upper_bound(m_items.begin(), m_items.end(), item,
                         [](const std::string& a, const std::string& b) { return ItemLess(a, b); });
    m_items.insert(at, std::move(item));
}

std::string RecordBuilder::BookDataToBookMarc(std::string_view fieldLines) {
    m_items.clear();
    std::string recordDate;
    int sequence = 0;

    std::string text(fieldLines);
    // Field lines mark subfields with "|"; a separator byte inside a value
    // would end a field or the record early for every reader, so it is
    // written as a blank, as line breaks are.
    std::replace_if(
        text.begin(), text.end(),
        [](char c) {
            return c == kSubfieldDelimiter || c == kFieldTerminator || c == kRecordTerminator;
        },
        ' ');
    text.append(kLineBreak);
    std::string_view rest = text;
    for (size_t end = rest.find(kLineBreak); end != std::string_view::npos;
         end = rest.find(kLineBreak)) {
        // Line ordinals from 1, kept to three digits: the 1000th line is "000".
        sequence = (sequence + 1) % 1000;
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end + kLineBreak.size());

        const std::string tag = substring(line, 1, 3);
        if (tag == "005") {
            recordDate = (trim(substringFrom(line, 4)) + "11111111").substr(0, 8);
        }
        if (!((tag > "001" && tag < "800") || tag == "856")) {
            continue;
        }
        const std::string prefix = tag + Digits(sequence, 3);
        if (line.find('|') == std::string_view::npos) {
            AddItem(prefix + "000, ," + trim(substringFrom(line, 4)));
            continue;
        }
        AddItem(prefix + "000, ," + substring(line, 4, 2));
        // Byte 6 opens the first subfield; each piece after it is code + data.
        const std::string subfields = substringFrom(line, 7) + "|";
        std::string_view pieces = subfields;
        for (size_t bar = pieces.find('|'); bar != std::string_view::npos; bar = pieces.find('|')) {
            const std::string_view piece = pieces.substr(0, bar);
            pieces.remove_prefix(bar + 1);
            const std::string code = substring(piece, 1, 1);
            AddItem(prefix + GetMarcSubFieldOrder(tag, code) + "," + code + "," +
                    trim(substringFrom(piece, 2)));
        }
    }

    const LocalDateTime now = m_clock();
    if (recordDate.empty()) {
        recordDate = Digits(now.year, 4) + TwoDigits(now.month) + TwoDigits(now.day);
    }
    AddItem("001998000, ,0" + substring(recordDate, 3, 2) + TwoDigits(now.hour) +
            TwoDigits(now.minute) + TwoDigits(now.second));
    AddItem("801999000, , 0");
    AddItem("801999" + GetMarcSubFieldOrder("801", "a") + ",a,CN");
    AddItem("801999" + GetMarcSubFieldOrder("801", "b") + ",b," + m_agencyName);
    AddItem("801999" + GetMarcSubFieldOrder("801", "c") + ",c," + recordDate);

    if (!DoAllFieldsValue()) {
        return {};
    }
    std::string record = m_leader + m_directory + m_data + kRecordTerminator;
    // A line of the records file is one record: line breaks inside values
    // must not split it.
    std::replace(record.begin(), record.end(), '\n', ' ');
    std::replace(record.begin(), record.end(), '\r', ' ');
    return record;
}

bool RecordBuilder::DoAllFieldsValue() {
    m_dataLength = 0;
    m_directoryLength = 0;
    m_directory.clear();
    m_data.clear();
    m_leader.clear();
    std::string tag;
    std::string content;

    for (const std::string& item : m_items) {
        const long long comma = find(",", item);
        const std::string rest = substringFrom(item, comma + 1);
        const long long restComma = find(",", rest);
        if (substring(item, comma + 1, 1) == " ") {
            // A head or control item opens the next field.
            if (!tag.empty() && !GetiHeadAndsList(tag + content)) {
                return false;
            }
            tag = (substring(item, 1, comma - 1) + "   ").substr(0, 3);
            if (tag < "010") {
                content = substringFrom(rest, restComma + 1);
            } else {
                content = (substring(rest, restComma + 1, 2) + "  ").substr(0, 2);
            }
        } else {
            content += kSubfieldDelimiter;
            content += (substring(rest, 1, restComma - 1) + " ")[0];
            content += substringFrom(rest, restComma + 1);
        }
    }
    if (!GetiHeadAndsList(tag + content)) {
        return false;
    }

    m_directoryLength += 1;
    m_directory += kFieldTerminator;
    const long long recordLength = m_dataLength + m_directoryLength + kLeaderLength + 1;
    if (recordLength > kMaxPosition) {
        return false;
    }
    m_leader = Digits(recordLength, 5) + std::string(kLeaderStatus) + "22" +
               Digits(m_directoryLength + kLeaderLength, 5) + std::string(kLeaderEntryMap);
    return true;
}

bool RecordBuilder::GetiHeadAndsList(std::string_view field) {
    const std::string tag = substring(field, 1, 3);
    const std::string content = substringFrom(field, 4);
    if (content.empty()) {
        return true;
    }
    const auto length = static_cast<long long>(content.size()) + 1;
    // Numbers that overflow their directory widths would make a record that
    // every reader misparses; such a record is not made at all.
    if (length > kMaxFieldLength || m_dataLength > kMaxPosition) {
        return false;
    }
    m_directory += tag + Digits(length, 4) + Digits(m_dataLength, 5);
    m_dataLength += length;
    m_directoryLength += 12;
    m_data += content;
    m_data += kFieldTerminator;
    return true;
}

}  // namespace verode::marc
