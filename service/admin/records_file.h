#pragma once

// A file of records as an administrator gives it to import or to record
// replace: ISO 2709 in GBK or UTF-8, or MARCXML, read whole and brought to
// the GBK ISO 2709 the service keeps.

#include <string>

#include "admin/marc_conversion.h"
#include "admin/record_import.h"

namespace verode::service {

// Its records; the error names the file.
ConvertedRecords ReadRecordsFile(const std::string& path);

// The administrator's line for a record of it that was skipped, naming
// where the record stands in the file.
std::string DescribeSkipIn(const ConvertedRecords& file, const SkippedRecord& skipped);

}  // namespace verode::service
