#pragma once

// A strict ISO 2709 reader for tests: it takes a record apart by its leader
// and directory alone and lists every way in which the numbers disagree with
// the bytes, so that a builder fault cannot hide behind a lenient reader.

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
