/*
 * Cuts the sample stream into its ten ISO 2709 records, builds four more from ISBNs and UTF-8
 * titles, and joins all fourteen into one stream beside a list of books that says which records
 * belong to each ISBN. The strings in the stream and those under the books are the same bytes, so
 * a test can compare a fetched record exactly. A separate step changes one header byte to match
 * what a trip over SRU does to a record.
 */
#include "zebra_books.h"

#include <stdexcept>
#include <string_view>

#include "file_bytes.h"
#include "marc/record_builder.h"
#include "marc/separators.h"
#include "text/codepage.h"

namespace verode::test {

namespace {

// Each piece keeps its terminator, so joining the pieces gives the stream back; bytes after the
// last terminator are dropped.
std::vector<std::string> SplitRecords(std::string_view stream) {
    std::vector<std::string> records;
    for (size_t start = 0, end;
         (end = stream.find(marc::kRecordTerminator, start)) != std::string_view::npos;
         start = end + 1) {
        records.emplace_back(stream.substr(start, end + 1 - start));
    }
    return records;
}

std::string BookRecord(std::string_view isbnInField, std::string_view titleUtf8) {
    // The builder gets a fixed time instead of a clock, so a date it writes cannot differ between
    // runs. The ISBN goes in as given, hyphens included.
    std::string record =
        marc::RecordBuilder("T", [] { return marc::LocalDateTime{2026, 12, 18, 9, 30, 0}; })
            .BookDataToBookMarc("010  |a" + std::string(isbnInField) + "|dCNY20.00\r\n2001 |a" +
                                text::Utf8ToGbk(titleUtf8) + "\r\n");
    // Joined into the stream, an empty record would vanish without a trace, so it stops the test
    // here.
    if (record.empty()) {
        throw std::runtime_error("no record built for " + std::string(isbnInField));
    }
    return record;
}

}  // namespace

ZebraCatalogue BuildZebraCatalogue() {
    // Records 3 and 4 of the samples are two records of 7-5037-2623-7; 5 has
    // the check digit X.
    const std::vector<std::string> samples =
        SplitRecords(FixtureBytes("service/cnmarc-samples.iso"));
    // The books below pick samples by index, which only means something while the fixture keeps
    // its ten records.
    if (samples.size() != 10) {
        throw std::runtime_error("the CNMARC samples changed: look at the books below");
    }
    const std::string plain13 = BookRecord("9787532712342", "三体");
    const std::string hyphens13 = BookRecord("978-7-02-004111-4", "平凡的世界");
    const std::string plain10 = BookRecord("7111156781", "围城");
    const std::string only13 = BookRecord("9791000000015", "活着");

    ZebraCatalogue catalogue;
    for (const std::string& record : samples) {
        catalogue.records += record;
    }
    catalogue.records += plain13 + hyphens13 + plain10 + only13;
    // Both ISBNs of a book share nine digits: 9787532712342 holds 753271234, whose weighted sum
    // 225 needs 6 to reach 231, a multiple of 11, hence 7532712346.
    catalogue.books = {
        {"Isbn10WithHyphensInTheRecord", "9787503717444", "7503717440", {samples[0]}},
        {"TwoRecordsOfOneBook", "9787503726231", "7503726237", {samples[3], samples[4]}},
        {"CheckDigitX", "9787503727900", "750372790X", {samples[5]}},
        {"Isbn13InTheRecord", "9787532712342", "7532712346", {plain13}},
        {"Isbn13WithHyphensInTheRecord", "9787020041114", "7020041116", {hyphens13}},
        {"Isbn10WithoutHyphensInTheRecord", "9787111156789", "7111156781", {plain10}},
        {"Isbn13Only", "9791000000015", "", {only13}},
        {"Lacked", "9787200123456", "7200123455", {}},
    };
    return catalogue;
}

std::string AsReceivedOverSru(std::string record) {
    constexpr size_t kCharacterCoding = 9;
    // Position 9 exists only from ten bytes on; anything shorter is returned unchanged.
    if (record.size() > kCharacterCoding) {
        record[kCharacterCoding] = ' ';
    }
    return record;
}

}  // namespace verode::test
