#pragma once

// A strict ISO 2709 reader for tests: it takes a record apart by its leader
// and directory alone and lists what the record view finds damaged and every
// way in which the record departs from the layout our builder writes (its
// leader, fields packed in directory order, one terminator each), so that a
// builder fault cannot hide behind a lenient reader.

#include <string>
#include <string_view>
#include <vector>

namespace verode::marc::testutil {

struct Field {
    std::string tag;
    std::string content;  // without its field terminator
};

struct ReadRecord {
    std::vector<Field> fields;
    std::vector<std::string> problems;
};

ReadRecord ReadIso2709(std::string_view record);

// The record that leader, directory and data must make of `fields` in this
// order, with the leader our builder writes.
std::string MakeIso2709(const std::vector<Field>& fields);

}  // namespace verode::marc::testutil
