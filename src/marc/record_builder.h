#pragma once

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
    void AddItem(std::string item);
    bool DoAllFieldsValue();
    bool GetiHeadAndsList(std::string_view field);

    std::string m_agencyName;
    Clock m_clock;

    // Working state of one build, reset by every build.
    std::vector<std::string> m_items;  // kept sorted at every insertion
    std::string m_leader;
    std::string m_directory;
    std::string m_data;
    long long m_dataLength = 0;
    long long m_directoryLength = 0;
};

}  // namespace verode::marc
