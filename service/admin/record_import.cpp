#include "admin/record_import.h"

#include <algorithm>
#include <optional>

#include "admin/iso2709_stream.h"
#include "text/codepage.h"

namespace verode::service {

namespace {

// Commits now and then, so that a long import does not keep the server's
// decrements waiting for all of it.
constexpr size_t kRecordsPerTransaction = 500;

std::optional<SkippedRecord> ImportOne(CatalogueStore& store, int database,
                                       const StreamPiece& piece, std::string_view importedAt) {
    SkippedRecord skipped{piece.number, piece.offset, SkipReason::Damaged, {}};
    if (!piece.terminated) {
        skipped.reason = SkipReason::Unterminated;
        return skipped;
    }
    if (auto damage = FindRecordDamage(piece.bytes)) {
        skipped.detail = std::move(*damage);
        return skipped;
    }
    const std::vector<std::string> texts = SubfieldValues(piece.bytes, "010", 'a');
    if (texts.empty()) {
        skipped.reason = SkipReason::NoIsbn;
        return skipped;
    }
    std::vector<IsbnKeys> isbns;
    for (const std::string& text : texts) {
        if (auto keys = IsbnKeysOf(text)) {
            isbns.push_back(std::move(*keys));
        }
    }
    if (isbns.empty()) {
        skipped.reason = SkipReason::UnusableIsbn;
        for (const std::string& text : texts) {
            skipped.detail += (skipped.detail.empty() ? "" : ", ") + text;
        }
        return skipped;
    }
    if (store.AddRecord(database, piece.bytes, isbns, importedAt) == AddRecordResult::AlreadyHeld) {
        skipped.reason = SkipReason::AlreadyHeld;
        return skipped;
    }
    return std::nullopt;
}

}  // namespace

ImportReport ImportRecords(CatalogueStore& store, int database, std::string_view data,
                           std::string_view importedAt) {
    return ImportRecords(store, database, SplitRecordStream(data), importedAt);
}

ImportReport ImportRecords(CatalogueStore& store, int database,
                           const std::vector<StreamPiece>& pieces, std::string_view importedAt) {
    ImportReport report;
    for (size_t begin = 0; begin < pieces.size(); begin += kRecordsPerTransaction) {
        StoreTransaction transaction(store);
        const size_t end = std::min(pieces.size(), begin + kRecordsPerTransaction);
        for (size_t i = begin; i < end; ++i) {
            if (auto skipped = ImportOne(store, database, pieces[i], importedAt)) {
                report.skipped.push_back(std::move(*skipped));
            } else {
                ++report.imported;
            }
        }
        transaction.Commit();
    }
    return report;
}

ReplaceReport ReplaceRecords(CatalogueStore& store, int database, const IsbnKeys& isbn,
                             const std::vector<StreamPiece>& pieces, std::string_view importedAt) {
    ReplaceReport report;
    StoreTransaction transaction(store);
    report.removed = store.DeleteRecords(database, isbn);
    for (const StreamPiece& piece : pieces) {
        if (auto skipped = ImportOne(store, database, piece, importedAt)) {
            report.added.skipped.push_back(std::move(*skipped));
        } else {
            ++report.added.imported;
        }
    }
    if (!report.added.skipped.empty()) {
        report.refusal = "a new record was skipped; nothing replaced";
    } else if (store.FindRecords(database, isbn).records.empty()) {
        report.refusal = "no new record is filed under that ISBN; nothing replaced";
    } else {
        transaction.Commit();
    }
    return report;
}

std::string DescribeSkip(const SkippedRecord& skipped, std::string_view place) {
    std::string line =
        "record " + std::to_string(skipped.number) + " (" +
        (place.empty() ? "byte " + std::to_string(skipped.offset) : std::string(place)) + "): ";
    switch (skipped.reason) {
        case SkipReason::Damaged:
            return line + "damaged: " + skipped.detail;
        case SkipReason::NoIsbn:
            return line + "no 010 $a";
        case SkipReason::UnusableIsbn:
            return line + "010 $a is no usable ISBN: " + text::GbkToUtf8(skipped.detail);
        case SkipReason::AlreadyHeld:
            return line + "already held in this database";
        case SkipReason::Unterminated:
            return line + "no record terminator at the end of the file";
    }
    return line;
}

}  // namespace verode::service
