#pragma once

// Loading records into one of the four databases. Each record is filed
// under every usable ISBN in its 010 $a, normalised as the client normalises
// the lines of its ISBN lists; records that cannot be served as they are
// (damaged, no ISBN, a line break inside) are skipped and reported.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "admin/iso2709_stream.h"
#include "store/catalogue_store.h"

namespace verode::service {

enum class SkipReason {
    Damaged,       // not sound ISO 2709; the detail says where
    NoIsbn,        // no 010 $a at all
    UnusableIsbn,  // 010 $a present, none of them a usable ISBN; the detail holds them
    AlreadyHeld,   // the same bytes are in this database already
    Unterminated,  // bytes after the last record terminator
    NotConverted,  // the conversion gave up on it; the detail says why
};

struct SkippedRecord {
    size_t number = 0;  // 1-based position in the file
    size_t offset = 0;  // byte offset of its first byte
    SkipReason reason = SkipReason::Damaged;
    std::string detail;  // GBK
};

struct ImportReport {
    size_t imported = 0;
    std::vector<SkippedRecord> skipped;
};

// `data` is a standard record stream or one record a line.
ImportReport ImportRecords(CatalogueStore& store, int database, std::string_view data,
                           std::string_view importedAt);
// The pieces as they were cut from a file (and converted).
ImportReport ImportRecords(CatalogueStore& store, int database,
                           const std::vector<StreamPiece>& pieces, std::string_view importedAt);

// Which records (by their index in `keysOf`, the lookup keys of each) an
// import stores in each of its transactions: about `perTransaction` at a
// time, so that a long import does not keep the server's answers waiting for
// all of it, but the records that share a key, directly or through a record
// of two ISBNs, in one transaction, in the order of the file, unless they
// are more than `mostTogether`.
std::vector<std::vector<size_t>> PlanImportTransactions(
    const std::vector<std::vector<std::string>>& keysOf, size_t perTransaction,
    size_t mostTogether);

struct ReplaceReport {
    std::int64_t removed = 0;  // records that were filed under the ISBN
    ImportReport added;
    std::string refusal;  // why nothing changed (UTF-8); empty when replaced
};

// Removes the records of `database` filed under `isbn` and imports `data` in
// their place, all in one transaction: nothing changes unless every new
// record imports and one of them is filed under `isbn`.
ReplaceReport ReplaceRecords(CatalogueStore& store, int database, const IsbnKeys& isbn,
                             const std::vector<StreamPiece>& pieces, std::string_view importedAt);

// One line for the administrator, in UTF-8; `place` says where the record
// stands in the file the administrator gave, when not at its byte offset.
std::string DescribeSkip(const SkippedRecord& skipped, std::string_view place = {});

}  // namespace verode::service
