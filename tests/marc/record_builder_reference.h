#pragma once

// The record builder written the plain way, one string per item and one
// sorted insertion per item, for tests that compare the real builder with it.

#include <string>
#include <string_view>

#include "marc/record_builder.h"

namespace verode::marc::testutil {

std::string BuildRecordPlainly(std::string_view fieldLines, std::string_view agencyName,
                               const LocalDateTime& now);

}  // namespace verode::marc::testutil
