/*
 * Takes a record apart through RecordView and, in the other direction, builds one from fields
 * alone. Reading gathers problems as text instead of stopping at the first, and gives up early
 * only where no further field can be read. Both directions hold the same fixed leader text, so a
 * change to one must be made in the other.
 */
#include "iso2709_reader.h"

#include <cstdio>
#include <optional>

#include "marc/record_view.h"
#include "marc/separators.h"

namespace verode::marc::testutil {

namespace {

// The width is a minimum: Padded(42, 5) gives "00042", but Padded(12345, 4) keeps all five digits.
std::string Padded(size_t value, int width) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%0*zu", width, value);
    return buffer;
}

}  // namespace

ReadRecord ReadIso2709(std::string_view r) {
    ReadRecord out;
    auto problem = [&](std::string text) { out.problems.push_back(std::move(text)); };
    const RecordView view(r);
    // The smallest record has 26 bytes: a leader of 24, the directory's terminator and the record
    // terminator.
    if (r.size() < 26 || !view.RecordLength() || !view.BaseAddress()) {
        problem("no readable leader");
        return out;
    }
    // Bytes 0-4 (record length) and 12-16 (base address) differ between records and are left out
    // of this comparison.
    if (r.substr(5, 7) != "nam0 22" || r.substr(17, 7) != "   450 ") {
        problem("unexpected leader " + std::string(r.substr(0, 24)));
    }
    const std::optional<RecordDamage> damage = view.FindDamage();
    if (damage) {
        problem(damage->description);
    }
    // Beyond what makes a record sound, our builder packs the fields one
    // after the other in directory order, each holding one terminator only.
    std::size_t expectedStart = 0;
    for (std::size_t index = 0, count = view.EntryCount(); index < count; ++index) {
        const std::optional<DirectoryEntry> entry = view.Entry(index);
        const std::optional<std::string_view> field =
            entry ? view.Field(*entry) : std::optional<std::string_view>();
        if (!field || field->empty()) {
            return out;
        }
        if (entry->start != expectedStart) {
            problem("field at " + std::to_string(entry->start) + ", expected " +
                    std::to_string(expectedStart));
        }
        // Continuing from the entry's own start keeps one gap from being reported again for each
        // later field.
        expectedStart = entry->start + entry->length;
        const std::string_view content = field->substr(0, field->size() - 1);
        if (content.find(kFieldTerminator) != std::string_view::npos) {
            problem("field " + std::string(entry->tag) + " not closed by its length");
        }
        out.fields.push_back({std::string(entry->tag), std::string(content)});
    }
    // The end of the last field, counted from the start of the record, must be the index of the
    // final byte. Without fields that is 25 + 0 == 26 - 1.
    if (!damage && *view.BaseAddress() + expectedStart != r.size() - 1) {
        problem("data area does not end at the record terminator");
    }
    return out;
}

std::string MakeIso2709(const std::vector<Field>& fields) {
    std::string directory;
    std::string data;
    for (const Field& f : fields) {
        // A first field 200 with content "abc" gives "200" "0004" "00000", its length counting the
        // terminator; the next field starts at 00004.
        directory += f.tag + Padded(f.content.size() + 1, 4) + Padded(data.size(), 5);
        data += f.content + '\x1E';
    }
    directory += '\x1E';
    const size_t length = 24 + directory.size() + data.size() + 1;
    return Padded(length, 5) + "nam0 22" + Padded(24 + directory.size(), 5) + "   450 " +
           directory + data + '\x1D';
}

}  // namespace verode::marc::testutil
