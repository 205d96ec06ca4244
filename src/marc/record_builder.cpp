#include "marc/record_builder.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <ctime>

#include "marc/separators.h"
#include "marc/subfield_order.h"
#include "text/byte_string.h"
#include "text/codepage.h"

namespace verode::marc {

namespace {

using text::trimView;

constexpr std::string_view kLineBreak = "\r\n";
constexpr std::string_view kLeaderStatus = "nam0 ";
constexpr std::string_view kLeaderEntryMap = "   450 ";
constexpr size_t kLeaderLength = 24;
constexpr size_t kEntryLength = 12;

// What the widths of the leader and the directory can express.
constexpr size_t kMaxFieldLength = 9999;  // terminator included
constexpr size_t kMaxPosition = 99999;    // starting position and record length

// Appends `value` as `width` decimal digits with leading zeros. Callers keep
// `value` below 10^width.
void AppendDigits(std::string& out, size_t value, int width) {
    char digits[8];
    for (int i = width - 1; i >= 0; --i) {
        digits[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    out.append(digits, static_cast<size_t>(width));
}

// `value` as at least `width` decimal digits, with leading zeros.
void AppendPadded(std::string& out, int value, size_t width) {
    const std::string digits = std::to_string(value);
    if (digits.size() < width) {
        out.append(width - digits.size(), '0');
    }
    out.append(digits);
}

// At most `count` bytes from 0-based `start`, empty beyond the end.
std::string_view Slice(std::string_view s, size_t start, size_t count = std::string_view::npos) {
    return start < s.size() ? s.substr(start, count) : std::string_view();
}

// Items with equal sort prefixes (repeated subfields, codes that share an
// order number) are ordered by the rest of the item: bytes compared unsigned
// with ASCII letters folded to lower case, so blank < comma < digits < letters
// and GBK bytes come after all of ASCII. Items that still compare equal keep
// the order in which they were added.
constexpr std::array<unsigned char, 256> kFolded = [] {
    std::array<unsigned char, 256> folded{};
    for (int b = 0; b < 256; ++b) {
        folded[static_cast<size_t>(b)] =
            static_cast<unsigned char>(b >= 'A' && b <= 'Z' ? b + ('a' - 'A') : b);
    }
    return folded;
}();

bool ItemLess(std::string_view a, std::string_view b) {
    const size_t common = std::min(a.size(), b.size());
    for (size_t i = 0; i < common; ++i) {
        const unsigned char x = kFolded[static_cast<unsigned char>(a[i])];
        const unsigned char y = kFolded[static_cast<unsigned char>(b[i])];
        if (x != y) {
            return x < y;
        }
    }
    return a.size() < b.size();
}

// Replaces every `from` in `s` by a blank. The bytes replaced are rare, so a
// memchr that skips the rest wins over a test of every byte.
void BlankOut(std::string& s, char from) {
    char* const end = s.data() + s.size();
    for (char* p = s.data();
         (p = static_cast<char*>(std::memchr(p, from, static_cast<size_t>(end - p)))) != nullptr;
         ++p) {
        *p = ' ';
    }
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

// An item is written straight into m_itemBytes between BeginItem and EndItem.
void RecordBuilder::BeginItem() {
    m_items.push_back({static_cast<std::uint32_t>(m_itemBytes.size()), 0});
}

void RecordBuilder::EndItem() {
    ItemSpan& item = m_items.back();
    item.length = static_cast<std::uint32_t>(m_itemBytes.size() - item.offset);
}

std::string_view RecordBuilder::ItemAt(ItemSpan span) const {
    return std::string_view(m_itemBytes).substr(span.offset, span.length);
}

// The order of inserting every item after those that compare equal to it.
// Field lines mostly come in tag order and subfields in table order, so most
// items stay where they are after one comparison; the rest are put in place
// by a binary search. Very long texts go to the library's sort instead, which
// does not move items quadratically often.
void RecordBuilder::SortItems() {
    const auto less = [this](ItemSpan a, ItemSpan b) { return ItemLess(ItemAt(a), ItemAt(b)); };
    constexpr size_t kInsertionSortLimit = 1024;
    if (m_items.size() > kInsertionSortLimit) {
        std::stable_sort(m_items.begin(), m_items.end(), less);
        return;
    }
    for (auto item = m_items.begin(); item != m_items.end(); ++item) {
        if (item == m_items.begin() || !less(*item, *(item - 1))) {
            continue;
        }
        const auto at = std::upper_bound(m_items.begin(), item, *item, less);
        std::rotate(at, item, item + 1);
    }
}

std::string RecordBuilder::BookDataToBookMarc(std::string_view fieldLines) {
    m_items.clear();
    m_itemBytes.clear();
    std::string recordDate;
    int sequence = 0;

    // Field lines mark subfields with "|"; a separator byte inside a value
    // would end a field or the record early for every reader, so it is
    // written as a blank, as line breaks are.
    m_text.assign(fieldLines);
    for (const char separator : {kSubfieldDelimiter, kFieldTerminator, kRecordTerminator}) {
        BlankOut(m_text, separator);
    }
    m_text.append(kLineBreak);
    std::string_view rest = m_text;
    for (size_t end = rest.find(kLineBreak); end != std::string_view::npos;
         end = rest.find(kLineBreak)) {
        // Line ordinals from 1, kept to three digits: the 1000th line is "000".
        sequence = (sequence + 1) % 1000;
        const std::string_view line = rest.substr(0, end);
        rest.remove_prefix(end + kLineBreak.size());

        const std::string_view tag = line.substr(0, 3);
        const std::string_view value = Slice(line, 3);
        if (tag == "005") {
            recordDate = (std::string(trimView(value)) + "11111111").substr(0, 8);
        }
        if (!((tag > "001" && tag < "800") || tag == "856")) {
            continue;
        }
        const char prefix[] = {static_cast<char>('0' + sequence / 100),
                               static_cast<char>('0' + sequence / 10 % 10),
                               static_cast<char>('0' + sequence % 10)};
        BeginItem();
        m_itemBytes.append(tag).append(prefix, 3).append("000, ,");
        // A bar marks a subfield only where a character begins: in 東 or 質
        // the byte of "|" is the second half of the character.
        if (text::FindInCatalogueText(line, '|') == std::string_view::npos) {
            m_itemBytes.append(trimView(value));
            EndItem();
            continue;
        }
        m_itemBytes.append(value.substr(0, 2));
        EndItem();
        // Byte 6 opens the first subfield; each piece after it is code + data.
        std::string_view pieces = Slice(line, 6);
        for (bool last = false; !last;) {
            const size_t bar = text::FindInCatalogueText(pieces, '|');
            last = bar == std::string_view::npos;
            const std::string_view piece = pieces.substr(0, bar);
            pieces.remove_prefix(last ? pieces.size() : bar + 1);
            const std::string_view code = piece.substr(0, 1);
            const OrderCode order = SubfieldOrderCode(tag, code);
            BeginItem();
            m_itemBytes.append(tag).append(prefix, 3).append(order.data(), order.size());
            m_itemBytes.append(",").append(code).append(",").append(trimView(Slice(piece, 1)));
            EndItem();
        }
    }

    const LocalDateTime now = m_clock();
    if (recordDate.empty()) {
        AppendPadded(recordDate, now.year, 4);
        AppendPadded(recordDate, now.month, 2);
        AppendPadded(recordDate, now.day, 2);
    }
    BeginItem();
    m_itemBytes.append("001998000, ,0").append(Slice(recordDate, 2, 2));
    AppendPadded(m_itemBytes, now.hour, 2);
    AppendPadded(m_itemBytes, now.minute, 2);
    AppendPadded(m_itemBytes, now.second, 2);
    EndItem();
    BeginItem();
    m_itemBytes.append("801999000, , 0");
    EndItem();
    const struct {
        std::string_view code;
        std::string_view data;
    } generated801[] = {{"a", "CN"}, {"b", m_agencyName}, {"c", recordDate}};
    for (const auto& subfield : generated801) {
        const OrderCode order = SubfieldOrderCode("801", subfield.code);
        BeginItem();
        m_itemBytes.append("801999").append(order.data(), order.size());
        m_itemBytes.append(",").append(subfield.code).append(",").append(subfield.data);
        EndItem();
    }
    SortItems();

    if (!DoAllFieldsValue()) {
        return {};
    }
    std::string record;
    const size_t recordLength = kLeaderLength + m_directory.size() + m_data.size() + 1;
    record.reserve(recordLength);
    AppendDigits(record, recordLength, 5);
    record.append(kLeaderStatus).append("22");
    AppendDigits(record, kLeaderLength + m_directory.size(), 5);
    record.append(kLeaderEntryMap).append(m_directory).append(m_data);
    record.push_back(kRecordTerminator);
    // A line of the records file is one record: line breaks inside values
    // must not split it.
    BlankOut(record, '\n');
    BlankOut(record, '\r');
    return record;
}

// Fills the directory and the data area from the sorted items. A field's
// content is written straight into the data area; a field that turns out
// empty leaves nothing there.
bool RecordBuilder::DoAllFieldsValue() {
    m_directory.clear();
    m_data.clear();
    std::string_view tag;  // of the field being filled, "" before the first
    char paddedTag[3];
    size_t fieldStart = 0;

    for (const ItemSpan span : m_items) {
        const std::string_view item = ItemAt(span);
        // Every item holds two commas at least, whatever bytes its tag has.
        const size_t comma = item.find(',');
        const std::string_view rest = item.substr(comma + 1);
        const size_t restComma = rest.find(',');
        const std::string_view content = Slice(rest, restComma + 1);
        if (!rest.empty() && rest[0] == ' ') {
            // A head or control item opens the next field.
            if (tag.empty()) {
                m_data.resize(fieldStart);
            } else if (!GetiHeadAndsList(tag, fieldStart)) {
                return false;
            }
            for (size_t i = 0; i < 3; ++i) {
                paddedTag[i] = i < comma && comma != std::string_view::npos ? item[i] : ' ';
            }
            tag = std::string_view(paddedTag, 3);
            fieldStart = m_data.size();
            if (tag < "010") {
                m_data.append(content);
            } else {
                m_data.append(content.substr(0, 2))
                    .append(2 - std::min<size_t>(content.size(), 2), ' ');
            }
        } else {
            m_data.push_back(kSubfieldDelimiter);
            m_data.push_back(restComma > 0 && restComma != std::string_view::npos ? rest[0] : ' ');
            m_data.append(content);
        }
    }
    // With no head item at all, what the field holds would begin with its tag.
    std::string orphan;
    if (tag.empty()) {
        orphan = m_data.substr(fieldStart);
        m_data.resize(fieldStart);
        m_data.append(Slice(orphan, 3));
        orphan.resize(std::min<size_t>(orphan.size(), 3));
        tag = orphan;
    }
    if (!GetiHeadAndsList(tag, fieldStart)) {
        return false;
    }
    m_directory.push_back(kFieldTerminator);
    return kLeaderLength + m_directory.size() + m_data.size() + 1 <= kMaxPosition;
}

// Closes the field whose content runs from `fieldStart` to the end of the data
// area: one directory entry and the field terminator.
bool RecordBuilder::GetiHeadAndsList(std::string_view tag, size_t fieldStart) {
    const size_t length = m_data.size() - fieldStart + 1;
    if (length == 1) {
        return true;
    }
    // Numbers that overflow their directory widths would make a record that
    // every reader misparses; such a record is not made at all.
    if (length > kMaxFieldLength || fieldStart > kMaxPosition) {
        return false;
    }
    char entry[kEntryLength];
    char* digit = entry + kEntryLength;
    for (size_t value = fieldStart, i = 0; i < 5; ++i, value /= 10) {
        *--digit = static_cast<char>('0' + value % 10);
    }
    for (size_t value = length, i = 0; i < 4; ++i, value /= 10) {
        *--digit = static_cast<char>('0' + value % 10);
    }
    m_directory.append(tag).append(entry + 3, kEntryLength - 3);
    m_data.push_back(kFieldTerminator);
    return true;
}

}  // namespace verode::marc
