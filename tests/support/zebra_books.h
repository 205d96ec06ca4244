#pragma once

// The catalogue the Zebra target holds in the tests of the record sources:
// the sample CNMARC records of tests/fixtures (010 $a a hyphenated ISBN-10,
// one book with two records) and records built here for the other ways a
// catalogue writes an ISBN in 010 $a.

#include <string>
#include <vector>

namespace verode::test {

struct ZebraBook {
    std::string name;  // what the case shows
    std::string isbn13;
    std::string isbn10;  // empty for a 979 book, which has none
    // What the target holds for it, ISO 2709 exactly as indexed, in the
    // order of the catalogue; empty for a book it lacks.
    std::vector<std::string> records;
};

struct ZebraCatalogue {
    std::string records;  // every record, one after another, for ZebraServer
    std::vector<ZebraBook> books;
};

ZebraCatalogue BuildZebraCatalogue();

// `record` as it comes back over SRU: it travels as MARCXML, whose leader
// says Unicode (position 9 'a') whatever the record held there, so the
// ISO 2709 made of it again has the position blank, as a GBK record has.
std::string AsReceivedOverSru(std::string record);

}  // namespace verode::test
