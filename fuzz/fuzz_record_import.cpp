// Any bytes as a records file given to import: ISO 2709 in GBK or UTF-8, or
// MARCXML. The stream is cut into pieces that account for every byte; a
// conversion that goes through hands back one record per place it names, one
// place per record it read, numbered in file order; reading the same
// bytes from a file gives the same records; every record import stores is
// one the service can serve (FindRecordDamage passes it, and libyaz reads
// every field of its directory) and each piece is either stored or reported
// skipped; a refusal as too long for ISO 2709 comes only for a file that
// could grow that long in GBK. No exception leaves these calls: the
// store may throw StoreError, but a fresh file in a temp folder gives it no
// cause, so one is reported as a failure too, for a look at why.

#include <unistd.h>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "admin/iso2709_stream.h"
#include "admin/marc_conversion.h"
#include "admin/record_import.h"
#include "admin/records_file.h"
#include "marc/record_export.h"
#include "marc/separators.h"
#include "property_failure.h"
#include "store/open_store.h"
#include "store/sqlite_connection.h"

namespace {

using namespace verode::service;
using verode::fuzz::Fail;

constexpr int kDatabase = 1;

bool IsLineEnd(char c) {
    return c == '\r' || c == '\n';
}

struct Store {
    Store() {
        // A tmpfs when there is one: every input commits, and a commit on a
        // disk waits for the disk.
        const std::filesystem::path folder = std::filesystem::is_directory("/dev/shm")
                                                 ? std::filesystem::path("/dev/shm")
                                                 : std::filesystem::temp_directory_path();
        const std::string stem = "verode-fuzz-import-" + std::to_string(::getpid());
        path = (folder / (stem + ".db")).string();
        file = (folder / (stem + ".records")).string();
        RemoveFiles();
        store = OpenCatalogueStore(path, CatalogueStore::OpenMode::Create);
        store->Initialise();
        // A second connection sees the rows as SQLite holds them, apart from
        // the store's own reading of them.
        raw = std::make_unique<Connection>(path, false, 5000);
    }
    ~Store() {
        raw.reset();
        store.reset();
        RemoveFiles();
    }
    void RemoveFiles() const {
        std::filesystem::remove(path);
        std::filesystem::remove(path + "-wal");
        std::filesystem::remove(path + "-shm");
        std::filesystem::remove(file);
    }

    std::vector<std::string> StoredRecords() {
        std::vector<std::string> records;
        Statement select(*raw, "SELECT record FROM records WHERE db = ?1");
        select.BindInt(1, kDatabase);
        while (select.Step()) {
            records.push_back(select.ColumnBytes(0));
        }
        return records;
    }
    // Each input starts from an empty database, so that what one input
    // stored cannot make the next one's records "already held".
    void Empty() { Statement(*raw, "DELETE FROM records").Run(); }

    std::string path;
    std::string file;
    std::unique_ptr<CatalogueStore> store;
    std::unique_ptr<Connection> raw;
};

// The pieces account for every byte: in order, each where it says, with
// nothing but line ends between them, a terminator only as a piece's last
// byte, and only the last piece without an end.
void CheckPieces(std::string_view data, const std::vector<StreamPiece>& pieces) {
    size_t covered = 0;
    for (size_t i = 0; i < pieces.size(); ++i) {
        const StreamPiece& piece = pieces[i];
        if (piece.number != i + 1) {
            Fail("pieces are not numbered in order");
        }
        if (piece.bytes.empty() || piece.offset < covered || piece.offset >= data.size() ||
            data.substr(piece.offset, piece.bytes.size()) != piece.bytes) {
            Fail("a piece is not the bytes at its offset", std::to_string(piece.number));
        }
        for (size_t at = covered; at < piece.offset; ++at) {
            if (!IsLineEnd(data[at])) {
                Fail("a byte between pieces is no line end", std::to_string(at));
            }
        }
        covered = piece.offset + piece.bytes.size();
        const size_t terminator = piece.bytes.find(verode::marc::kRecordTerminator);
        if (terminator != std::string_view::npos && terminator + 1 != piece.bytes.size()) {
            Fail("a record terminator inside a piece", std::to_string(piece.number));
        }
        const bool endsAtTerminator = terminator != std::string_view::npos;
        const bool endsAtLineEnd = covered < data.size() && IsLineEnd(data[covered]);
        if (piece.terminated != (endsAtTerminator || endsAtLineEnd)) {
            Fail("a piece's end is not what it says", std::to_string(piece.number));
        }
        if (!piece.terminated && i + 1 != pieces.size()) {
            Fail("an unterminated piece before the last");
        }
    }
    for (size_t at = covered; at < data.size(); ++at) {
        if (!IsLineEnd(data[at])) {
            Fail("a byte after the last piece is no line end", std::to_string(at));
        }
    }
}

// Text grows at most twofold from UTF-8 (or UTF-16) to GB18030, so a file
// under half of ISO 2709's field limit cannot hold a record too long once in
// GBK; MARCXML may multiply its text through entities, so only one that
// declares none is judged.
constexpr size_t kNeverTooLong = 9999 / 2;

void CheckConverted(std::string_view data, const ConvertedRecords& converted, bool xml) {
    const auto checkTooLong = [&](const std::string& refusal) {
        if (refusal.find("too long") != std::string::npos && data.size() < kNeverTooLong &&
            (!xml || data.find("<!ENTITY") == std::string_view::npos)) {
            Fail("refused as too long:", refusal);
        }
    };
    if (!converted) {
        checkTooLong(converted.error);
        return;
    }
    if (converted.records.size() != converted.places.size()) {
        Fail("not one place for each record converted",
             std::to_string(converted.records.size()) + " records, " +
                 std::to_string(converted.places.size()) + " places");
    }
    for (size_t i = 0; i < converted.records.size(); ++i) {
        if (converted.records[i].number != i + 1) {
            Fail("records out of file order");
        }
        checkTooLong(converted.records[i].refusal);
    }
    if (!xml && converted.places.size() != SplitAtRecordTerminators(data).size()) {
        Fail("not one place for each record read");
    }
    if (xml) {
        // Every MARCXML record was rebuilt as ISO 2709, or refused with a
        // reason for import to report.
        for (const RecordPiece& record : converted.records) {
            if (!record.refusal.empty() != record.bytes.empty()) {
                Fail("a MARCXML record neither rebuilt nor refused, or both");
            }
            if (auto damage =
                    record.refusal.empty() ? FindLayoutDamage(record.bytes) : std::nullopt) {
                Fail("a record converted from MARCXML is damaged:", *damage);
            }
        }
    }
}

void CheckSameAsFile(Store& store, std::string_view data, const ConvertedRecords& direct) {
    {
        std::ofstream out(store.file, std::ios::binary | std::ios::trunc);
        out.write(data.data(), static_cast<std::streamsize>(data.size()));
    }
    const ConvertedRecords read = ReadRecordsFile(store.file);
    const auto same = [](const RecordPiece& a, const RecordPiece& b) {
        return a.number == b.number && a.offset == b.offset && a.bytes == b.bytes &&
               a.terminated == b.terminated && a.refusal == b.refusal;
    };
    if (!std::equal(read.records.begin(), read.records.end(), direct.records.begin(),
                    direct.records.end(), same) ||
        read.places != direct.places || read.error.empty() != direct.error.empty()) {
        Fail("the file read differs from its bytes converted");
    }
}

void CheckImport(Store& store, const ConvertedRecords& converted) {
    store.Empty();
    const ImportReport report =
        ImportRecords(*store.store, kDatabase, converted.Pieces(), "2027-06-15T10:30:00+08:00");
    const size_t pieces = converted.records.size();
    if (report.imported + report.skipped.size() != pieces) {
        Fail("a piece neither imported nor skipped");
    }
    const std::vector<std::string> stored = store.StoredRecords();
    if (stored.size() != report.imported) {
        Fail("imported count differs from the records stored",
             std::to_string(report.imported) + " vs " + std::to_string(stored.size()));
    }
    static verode::marc::RecordExport yaz;
    for (const std::string& record : stored) {
        if (auto damage = FindRecordDamage(record)) {
            Fail("a stored record is damaged:", *damage);
        }
        // What a standard reader makes of it, as a library system would.
        const std::optional<std::string> reread = yaz.Iso2709(record);
        if (!reread) {
            Fail("a stored record libyaz cannot read");
        }
        if (FindLayoutDamage(*reread) || FieldCount(*reread) != FieldCount(record)) {
            Fail("libyaz reads a stored record with other fields",
                 std::to_string(FieldCount(record)) + " entries, read back " +
                     (FindLayoutDamage(*reread) ? "damaged" : std::to_string(FieldCount(*reread))));
        }
    }
    for (const SkippedRecord& skipped : report.skipped) {
        if (skipped.number == 0 || skipped.number > pieces) {
            Fail("a skipped record's number is outside the file");
        }
        (void)DescribeSkipIn(converted, skipped);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Store store;
    // An exact-size copy, so that a read past the end is caught.
    const std::unique_ptr<char[]> copy(new char[size + 1]);
    std::copy(data, data + size, copy.get());
    const std::string_view bytes(copy.get(), size);
    try {
        const std::vector<StreamPiece> pieces = SplitAtRecordTerminators(bytes);
        CheckPieces(bytes, pieces);
        for (const StreamPiece& piece : pieces) {
            (void)FindLayoutDamage(piece.bytes);
            if (!FindRecordDamage(piece.bytes)) {
                for (const std::string& text : SubfieldValues(piece.bytes, "010", 'a')) {
                    if (text.size() >= piece.bytes.size()) {
                        Fail("a subfield longer than its record");
                    }
                }
            }
        }
        const bool xml = LooksLikeXml(bytes);
        const ConvertedRecords converted = xml ? MarcXmlToGbk(bytes) : Utf8RecordsToGbk(bytes);
        CheckConverted(bytes, converted, xml);
        CheckSameAsFile(store, bytes, converted);
        if (converted) {
            CheckImport(store, converted);
        }
    } catch (const StoreError& e) {
        Fail("store error:", e.what());
    } catch (const std::exception& e) {
        Fail("exception escaped:", e.what());
    }
    return 0;
}
