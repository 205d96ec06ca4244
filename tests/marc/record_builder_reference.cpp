/*
 * Builds a record by turning each field line into text items, keeping them sorted, and joining
 * them into fields. An item is tag, line sequence, order code, a comma, the subfield code, a comma
 * and the data, so plain text order puts fields by tag and line, and subfields by their order
 * code. A header item with order 000 and a blank code carries the indicators and opens its field.
 * The generated 001 and 801 go in as items too, once the lines have settled the date. Assembly
 * then walks the items once, filling directory and data side by side.
 */
#include "record_builder_reference.h"

#include <algorithm>
#include <vector>

#include "marc/subfield_order.h"
#include "text/byte_string.h"

namespace verode::marc::testutil {

namespace {

using text::find;
using text::substring;
using text::substringFrom;
using text::trim;

std::string Padded(long long value, size_t width) {
    std::string s = std::to_string(value);
    return std::string(width > s.size() ? width - s.size() : 0, '0') + s;
}

// The order code by a scan of the table's rows from the top.
std::string ScannedOrderCode(const std::string& tag, const std::string& code) {
    if (tag.empty() || code.empty()) {
        return "999";
    }
    const std::string key = tag + code;
    std::string order = "99";
    for (const std::string_view row : SubfieldOrderRows()) {
        if (row.substr(0, 4) == key) {
            order = Padded(std::stoi(std::string(row.substr(4))), 2);
            break;
        }
    }
    // The last digit puts a capital code after other codes with the same number: q and Q, when not
    // in the table, give 990 and 991. An empty code gives 999 and follows both.
    return order + (code[0] >= 'A' && code[0] <= 'Z' ? "1" : "0");
}

// Position of the first bar that is a character of its own, or 0: a byte
// from 0x81 to 0xFE begins a pair, whose second byte may be the bar's.
long long FindBar(const std::string& s) {
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '|') {
            return static_cast<long long>(i) + 1;
        }
        const auto u = static_cast<unsigned char>(s[i]);
        if (u >= 0x81 && u <= 0xFE) {
            ++i;
        }
    }
    return 0;
}

// Compares unsigned bytes with A to Z folded to lower case, so that GBK text sorts after ASCII
// whether or not char is signed.
bool ItemLess(const std::string& a, const std::string& b) {
    const auto fold = [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u >= 'A' && u <= 'Z' ? u + 32 : u;
    };
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [&](char x, char y) { return fold(x) < fold(y); });
}

}  // namespace

std::string BuildRecordPlainly(std::string_view fieldLines, std::string_view agencyName,
                               const LocalDateTime& now) {
    std::vector<std::string> items;
    const auto add = [&](const std::string& item) {
        // upper_bound puts an item behind its equals, so texts that differ only in case keep their
        // source order.
        items.insert(std::upper_bound(items.begin(), items.end(), item, ItemLess), item);
    };
    std::string text(fieldLines);
    for (char& c : text) {
        if (c == '\x1D' || c == '\x1E' || c == '\x1F') {
            c = ' ';
        }
    }
    text += "\r\n";
    std::string date;
    int sequence = 0;
    for (size_t at = 0, end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2) {
        sequence = (sequence + 1) % 1000;
        const std::string line = text.substr(at, end - at);
        const std::string tag = substring(line, 1, 3);
        if (tag == "005") {
            // Ones fill up a short date, so 2019 gives 20191111, and a later 005 overwrites the
            // date of an earlier one.
            date = (trim(substringFrom(line, 4)) + "11111111").substr(0, 8);
        }
        if (!((tag > "001" && tag < "800") || tag == "856")) {
            continue;
        }
        const std::string prefix = tag + Padded(sequence, 3);
        // Without a bar the rest of the line goes into the header item whole; a control field
        // keeps it all, a data field its first two bytes as indicators.
        if (FindBar(line) == 0) {
            add(prefix + "000, ," + trim(substringFrom(line, 4)));
            continue;
        }
        add(prefix + "000, ," + substring(line, 4, 2));
        // The pieces after byte 6, each up to the next bar or the end; a bar
        // appended as the last one's end could be taken in by a lead byte
        // that the line ends with.
        std::string rest = substringFrom(line, 7);
        // Starting at 1 makes the loop run at least once, even when nothing follows byte 6: 215|a
        // gives one piece with neither code nor data.
        for (long long bar = 1; bar > 0;) {
            bar = FindBar(rest);
            const std::string piece = bar > 0 ? substring(rest, 1, bar - 1) : rest;
            rest = bar > 0 ? substringFrom(rest, bar + 1) : "";
            const std::string code = substring(piece, 1, 1);
            add(prefix + ScannedOrderCode(tag, code) + "," + code + "," +
                trim(substringFrom(piece, 2)));
        }
    }
    if (date.empty()) {
        date = Padded(now.year, 4) + Padded(now.month, 2) + Padded(now.day, 2);
    }
    // The year digits come from the record date and the time from the clock: 20190717 at 09:07:02
    // gives 019090702.
    add("001998000, ,0" + substring(date, 3, 2) + Padded(now.hour, 2) + Padded(now.minute, 2) +
        Padded(now.second, 2));
    add("801999000, , 0");
    add("801999" + ScannedOrderCode("801", "a") + ",a,CN");
    add("801999" + ScannedOrderCode("801", "b") + ",b," + std::string(agencyName));
    add("801999" + ScannedOrderCode("801", "c") + ",c," + date);

    std::string directory;
    std::string data;
    bool fits = true;
    const auto emit = [&](const std::string& field) {
        const std::string tag = substring(field, 1, 3);
        const std::string content = substringFrom(field, 4);
        if (content.empty()) {
            return;
        }
        const long long length = static_cast<long long>(content.size()) + 1;
        const auto start = static_cast<long long>(data.size());
        // The limits are the four digits of a length and the five of a start. Once one is broken,
        // fits stays false and the result is empty.
        fits = fits && length <= 9999 && start <= 99999;
        directory += tag + Padded(length, 4) + Padded(start, 5);
        data += content + "\x1E";
    };
    std::string tag;
    std::string content;
    for (const std::string& item : items) {
        const long long comma = find(",", item);
        const std::string rest = substringFrom(item, comma + 1);
        const long long restComma = find(",", rest);
        // A blank after the first comma marks a header item and opens a field. A subfield whose
        // code is a blank looks the same, so it opens a field too, with the first bytes of its
        // data as indicators.
        if (substring(item, comma + 1, 1) == " ") {
            if (!tag.empty()) {
                emit(tag + content);
            }
            tag = (substring(item, 1, comma - 1) + "   ").substr(0, 3);
            content = tag < "010" ? substringFrom(rest, restComma + 1)
                                  : (substring(rest, restComma + 1, 2) + "  ").substr(0, 2);
        } else {
            content += '\x1F';
            content += (substring(rest, 1, restComma - 1) + " ").substr(0, 1);
            content += substringFrom(rest, restComma + 1);
        }
    }
    // No header follows the last field to close it, so it is written here.
    emit(tag + content);
    directory += "\x1E";
    const auto length = static_cast<long long>(24 + directory.size() + data.size() + 1);
    if (!fits || length > 99999) {
        return {};
    }
    std::string record = Padded(length, 5) + "nam0 22" +
                         Padded(static_cast<long long>(24 + directory.size()), 5) + "   450 " +
                         directory + data + "\x1D";
    // One byte replaces one, so the lengths and offsets already in the directory stay right.
    std::replace(record.begin(), record.end(), '\n', ' ');
    std::replace(record.begin(), record.end(), '\r', ' ');
    return record;
}

}  // namespace verode::marc::testutil
