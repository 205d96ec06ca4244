/*
 * Reads a whole file into memory, lets its content choose between the XML and the ISO 2709
 * conversion, and later ties a skipped record's number back to the place noted for it.
 */
#include "admin/records_file.h"

#include <fstream>
#include <iterator>

namespace verode::service {

ConvertedRecords ReadRecordsFile(const std::string& path) {
    ConvertedRecords unread;
    unread.error = "cannot read " + path;
    std::string data;
    try {
        std::ifstream in(path, std::ios::binary);
        data.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        if (!in.is_open() || in.bad()) {
            return unread;
        }
    } catch (const std::ios_base::failure&) {  // a folder, say
        return unread;
    }
    ConvertedRecords records = LooksLikeXml(data) ? MarcXmlToGbk(data) : Utf8RecordsToGbk(data);
    if (!records) {
        records.error = path + ": " + records.error;
    }
    return records;
}

std::string DescribeSkipIn(const ConvertedRecords& file, const SkippedRecord& skipped) {
    // Numbers count from 1, so record 1 takes places[0]; 0 or a number past the list gives an
    // empty place, for which DescribeSkip shows the byte offset.
    const bool known = skipped.number >= 1 && skipped.number <= file.places.size();
    return DescribeSkip(skipped, known ? file.places[skipped.number - 1] : std::string());
}

}  // namespace verode::service
