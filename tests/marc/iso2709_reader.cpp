/*
 * Takes an ISO 2709 record apart for the tests and puts one together from a list of fields.
 * ReadIso2709 follows the leader to the directory and the directory to the data, and collects each
 * disagreement as text. Where the numbers still allow it the reading goes on after a problem;
 * otherwise it returns with the fields found so far. MakeIso2709 builds the same layout in the
 * other direction.
 */
#include "iso2709_reader.h"

#include <cstdio>

namespace verode::marc::testutil {

namespace {

// Accepts decimal digits alone: a blank, a sign or a width reaching past the end makes it fail,
// and out may then hold a partial value.
bool ReadNumber(std::string_view s, size_t at, size_t width, long& out) {
    if (at + width > s.size()) {
        return false;
    }
    out = 0;
    for (size_t i = at; i < at + width; ++i) {
        if (s[i] < '0' || s[i] > '9') {
            return false;
        }
        out = out * 10 + (s[i] - '0');
    }
    return true;
}

std::string Padded(size_t value, int width) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%0*zu", width, value);
    return buffer;
}

}  // namespace

ReadRecord ReadIso2709(std::string_view r) {
    ReadRecord out;
    auto problem = [&](std::string text) { out.problems.push_back(std::move(text)); };
    long length = 0;
    long base = 0;
    // 26 bytes are the least a record can have: 24 of leader, the directory's terminator and the
    // record's own.
    if (r.size() < 26 || !ReadNumber(r, 0, 5, length) || !ReadNumber(r, 12, 5, base)) {
        problem("no readable leader");
        return out;
    }
    if (static_cast<size_t>(length) != r.size()) {
        problem("record length " + std::to_string(length) + " but " + std::to_string(r.size()) +
                " bytes");
    }
    if (r.substr(5, 7) != "nam0 22" || r.substr(17, 7) != "   450 ") {
        problem("unexpected leader " + std::string(r.substr(0, 24)));
    }
    if (r.back() != '\x1D') {
        problem("no record terminator");
    }
    // 25 stands for the leader and the directory's terminator, and each entry adds 12, so a base
    // of 49 means two entries. The range tests come first because the last one reads the byte at
    // base - 1.
    if (base < 25 || static_cast<size_t>(base) > r.size() || (base - 25) % 12 != 0 ||
        r[static_cast<size_t>(base) - 1] != '\x1E') {
        problem("base address " + std::to_string(base) + " does not end a directory");
        return out;
    }
    long expectedStart = 0;
    for (size_t at = 24; at + 12 <= static_cast<size_t>(base) - 1; at += 12) {
        long fieldLength = 0;
        long start = 0;
        if (!ReadNumber(r, at + 3, 4, fieldLength) || !ReadNumber(r, at + 7, 5, start)) {
            problem("unreadable directory entry at " + std::to_string(at));
            return out;
        }
        if (start != expectedStart) {
            problem("field at " + std::to_string(start) + ", expected " +
                    std::to_string(expectedStart));
        }
        // Goes on from the start the entry gives, not the expected one, so that one misplaced
        // field is not reported again for each field after it.
        expectedStart = start + fieldLength;
        const size_t from = static_cast<size_t>(base + start);
        if (fieldLength < 1 || from + static_cast<size_t>(fieldLength) > r.size() - 1) {
            problem("field outside the record");
            return out;
        }
        const std::string_view field = r.substr(from, static_cast<size_t>(fieldLength));
        if (field.back() != '\x1E' ||
            field.substr(0, field.size() - 1).find('\x1E') != std::string_view::npos) {
            problem("field " + std::string(r.substr(at, 3)) + " not closed by its length");
        }
        out.fields.push_back(
            {std::string(r.substr(at, 3)), std::string(field.substr(0, field.size() - 1))});
    }
    if (static_cast<size_t>(base + expectedStart) != r.size() - 1) {
        problem("data area does not end at the record terminator");
    }
    return out;
}

std::string MakeIso2709(const std::vector<Field>& fields) {
    std::string directory;
    std::string data;
    for (const Field& f : fields) {
        // The length counts the field terminator. The start is the size of data before this field
        // is added, so this line must come before the next.
        directory += f.tag + Padded(f.content.size() + 1, 4) + Padded(data.size(), 5);
        data += f.content + '\x1E';
    }
    directory += '\x1E';
    const size_t length = 24 + directory.size() + data.size() + 1;
    return Padded(length, 5) + "nam0 22" + Padded(24 + directory.size(), 5) + "   450 " +
           directory + data + '\x1D';
}

}  // namespace verode::marc::testutil
