#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace verode::marc {

struct LocalDateTime {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
};

// Source of the local date and time; tests pass a fixed one.
using Clock = std::function<LocalDateTime()>;
LocalDateTime SystemLocalTime();

// Builds one UNIMARC record in ISO 2709 form from the field lines that the
// OPAC's MARC view yields: fields in tag order, subfields in the fixed order
// of the subfield order table, a generated 001 and 801.
class RecordBuilder {
public:
    explicit RecordBuilder(std::string agencyName, Clock clock = SystemLocalTime);

    // One record from a text of CR LF separated field lines; empty when the
    // record cannot be assembled within the widths of ISO 2709.
    std::string BookDataToBookMarc(std::string_view fieldLines);

private:
    // An item's bytes in m_itemBytes.
    struct ItemSpan {
        std::uint32_t offset;
        std::uint32_t length;
    };

    void BeginItem();
    void EndItem();
    std::string_view ItemAt(ItemSpan span) const;
    void SortItems();
    bool DoAllFieldsValue();
    bool GetiHeadAndsList(std::string_view tag, size_t fieldStart);

    std::string m_agencyName;
    Clock m_clock;

    // Working state of one build, reset by every build; its buffers keep
    // their capacity, so a build in a long run allocates little besides its
    // result.
    std::string m_text;       // the field lines with separator bytes blanked
    std::string m_itemBytes;  // every item, one after another
    std::vector<ItemSpan> m_items;
    std::string m_directory;
    std::string m_data;
};

}  // namespace verode::marc
