#include "admin/record_import.h"

#include <algorithm>
#include <numeric>
#include <optional>
#include <unordered_map>
#include <utility>

#include "admin/iso2709_stream.h"
#include "text/codepage.h"

namespace verode::service {

namespace {

constexpr size_t kRecordsPerTransaction = 500;
// Records joined by their ISBNs into more than this many are no book's
// records but a chain through records of two ISBNs; kept in one transaction
// they would hold the file's write lock past the answers' patience.
constexpr size_t kMostRecordsTogether = 10 * kRecordsPerTransaction;

// A record read and checked, before it is stored: the ISBNs it is to be filed
// under, or why it is skipped.
struct PreparedRecord {
    const StreamPiece* piece = nullptr;
    std::vector<IsbnKeys> isbns;
    std::optional<SkippedRecord> skipped;
};

PreparedRecord Prepare(const StreamPiece& piece) {
    PreparedRecord prepared{&piece, {}, std::nullopt};
    const auto skip = [&](SkipReason reason, std::string detail = {}) {
        prepared.skipped = SkippedRecord{piece.number, piece.offset, reason, std::move(detail)};
        return prepared;
    };
    if (!piece.refusal.empty()) {
        return skip(SkipReason::NotConverted, std::string(piece.refusal));
    }
    if (!piece.terminated) {
        return skip(SkipReason::Unterminated);
    }
    if (auto damage = FindRecordDamage(piece.bytes)) {
        return skip(SkipReason::Damaged, std::move(*damage));
    }
    const std::vector<std::string> texts = SubfieldValues(piece.bytes, "010", 'a');
    if (texts.empty()) {
        return skip(SkipReason::NoIsbn);
    }
    for (const std::string& text : texts) {
        if (auto keys = IsbnKeysOf(text)) {
            prepared.isbns.push_back(std::move(*keys));
        }
    }
    if (prepared.isbns.empty()) {
        std::string shown;
        for (const std::string& text : texts) {
            shown += (shown.empty() ? "" : ", ") + text;
        }
        return skip(SkipReason::UnusableIsbn, std::move(shown));
    }
    return prepared;
}

// Stores a record that passed Prepare(); the reason when it is skipped.
std::optional<SkippedRecord> Store(CatalogueStore& store, int database,
                                   const PreparedRecord& prepared, std::string_view importedAt) {
    if (prepared.skipped) {
        return prepared.skipped;
    }
    const StreamPiece& piece = *prepared.piece;
    if (store.AddRecord(database, piece.bytes, prepared.isbns, importedAt) ==
        AddRecordResult::AlreadyHeld) {
        return SkippedRecord{piece.number, piece.offset, SkipReason::AlreadyHeld, {}};
    }
    return std::nullopt;
}

// The key a request meets records by: the prefix (978 and 979 are different
// books) and the nine digits.
std::string LookupKey(const IsbnKeys& keys) {
    return keys.Prefix() + keys.key9;
}

}  // namespace

std::vector<std::vector<size_t>> PlanImportTransactions(
    const std::vector<std::vector<std::string>>& keysOf, size_t perTransaction,
    size_t mostTogether) {
    // Records that share a key, directly or through a record filed under two
    // ISBNs, form one group (union-find over the records).
    std::vector<size_t> parent(keysOf.size());
    std::iota(parent.begin(), parent.end(), size_t{0});
    const auto root = [&parent](size_t i) {
        while (parent[i] != i) {
            parent[i] = parent[parent[i]];
            i = parent[i];
        }
        return i;
    };
    std::unordered_map<std::string, size_t> firstWithKey;
    for (size_t i = 0; i < keysOf.size(); ++i) {
        for (const std::string& key : keysOf[i]) {
            const auto [at, added] = firstWithKey.emplace(key, i);
            if (!added) {
                // The earlier record stays the root, so that a group is named
                // by its first record.
                const size_t a = root(at->second);
                const size_t b = root(i);
                parent[std::max(a, b)] = std::min(a, b);
            }
        }
    }
    std::vector<std::vector<size_t>> members(keysOf.size());
    for (size_t i = 0; i < keysOf.size(); ++i) {
        members[root(i)].push_back(i);
    }
    // Groups in the order of their first records, each whole in one
    // transaction and in the file's order within it; a group past the most
    // is cut as any records are.
    std::vector<std::vector<size_t>> plan;
    std::vector<size_t> current;
    const auto close = [&] {
        if (current.size() >= perTransaction) {
            plan.push_back(std::exchange(current, {}));
        }
    };
    for (size_t i = 0; i < keysOf.size(); ++i) {
        if (members[i].size() <= mostTogether) {
            current.insert(current.end(), members[i].begin(), members[i].end());
            close();
            continue;
        }
        for (const size_t member : members[i]) {
            current.push_back(member);
            close();
        }
    }
    if (!current.empty()) {
        plan.push_back(std::move(current));
    }
    return plan;
}

ImportReport ImportRecords(CatalogueStore& store, int database, std::string_view data,
                           std::string_view importedAt) {
    return ImportRecords(store, database, SplitAtRecordTerminators(data), importedAt);
}

ImportReport ImportRecords(CatalogueStore& store, int database,
                           const std::vector<StreamPiece>& pieces, std::string_view importedAt) {
    std::vector<PreparedRecord> prepared;
    std::vector<std::vector<std::string>> keysOf;
    prepared.reserve(pieces.size());
    keysOf.reserve(pieces.size());
    for (const StreamPiece& piece : pieces) {
        prepared.push_back(Prepare(piece));
        std::vector<std::string>& keys = keysOf.emplace_back();
        for (const IsbnKeys& isbn : prepared.back().isbns) {
            keys.push_back(LookupKey(isbn));
        }
    }
    // A request meets the records of one ISBN all as they were before the
    // import or all as the file has them, never half of a book's new records
    // between two commits, however far apart they stand in the file.
    ImportReport report;
    for (const std::vector<size_t>& batch :
         PlanImportTransactions(keysOf, kRecordsPerTransaction, kMostRecordsTogether)) {
        StoreTransaction transaction(store);
        for (const size_t i : batch) {
            if (auto skipped = Store(store, database, prepared[i], importedAt)) {
                report.skipped.push_back(std::move(*skipped));
            } else {
                ++report.imported;
            }
        }
        transaction.Commit();
    }
    std::stable_sort(
        report.skipped.begin(), report.skipped.end(),
        [](const SkippedRecord& a, const SkippedRecord& b) { return a.number < b.number; });
    return report;
}

ReplaceReport ReplaceRecords(CatalogueStore& store, int database, const IsbnKeys& isbn,
                             const std::vector<StreamPiece>& pieces, std::string_view importedAt) {
    ReplaceReport report;
    StoreTransaction transaction(store);
    report.removed = store.DeleteRecords(database, isbn);
    for (const StreamPiece& piece : pieces) {
        if (auto skipped = Store(store, database, Prepare(piece), importedAt)) {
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
        case SkipReason::NotConverted:
            return line + skipped.detail;
    }
    return line;
}

}  // namespace verode::service
