#pragma once

// What a download run reports as it works. The run formats nothing: the
// presenter turns these into the log, the counters and the captions.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "marc/record_builder.h"

namespace verode::run {

enum class RunEnd {
    ServiceUnreachable,  // the version request failed; nothing was touched
    VersionTooLow,       // the service wants a newer program; nothing was touched
    ListMissing,         // no ISBN list file under that name; nothing was touched
    Completed,           // the list was worked through, or stopped, or refused (ZERO)
    FileError,           // a file could not be created, read or written; the run was ended
};

struct RunCounts {
    std::int32_t total = 0;
    std::int32_t processed = 0;
    std::int32_t notFound = 0;
    std::int32_t records = 0;
    // Of the not-found lines, those a stop left without their records: the
    // catalogue may well hold them, and a later run should ask again.
    std::int32_t notReached = 0;

    std::int32_t found() const { return processed - notFound; }
};

// A line of the list that holds no ISBN, filed in the not-found file.
struct LineNotIsbn {
    std::string_view line;  // GBK; of a line cut short, what was kept of it
    // Of a line too long to be kept whole: its length in bytes.
    std::optional<std::uint64_t> cutShortBytes;
};

// The run turns to an ISBN: the counters as they stand before it.
struct IsbnStarted {
    std::string_view line;
    RunCounts counts;
    int progress = 0;                       // 0 to 100, round and round
    std::optional<std::int32_t> allowance;  // while logged in
};

// A record of the ISBN in `line` was written to the record files.
struct RecordSaved {
    std::string_view line;
    std::string_view title;  // GBK
    std::string_view source;
};

enum class IsbnOutcome {
    Found,     // at least one record written
    NotFound,  // filed in the not-found file
    Unfiled,   // neither written nor filed: a file failed, and the run ends
    Refused,   // the account may download no more; the run ends
    Failed,    // a request failed; filed in the not-found file for the next run
    Stopped,   // a stop came before all of its records were in; filed likewise
    // No source had records, but one was resting and not asked: filed in the
    // not-found file for the next run, as a failure is.
    Resting,
};

// The run is done with an ISBN.
struct IsbnDone {
    std::string_view line;
    IsbnOutcome outcome = IsbnOutcome::NotFound;
    std::string_view source;  // the source that answered last
    int malformedRecords = 0;
    // The source had more hits than it reads, and read this many.
    std::optional<int> hitLimit;
    // Resting: the first source that was not asked (its name, UTF-8).
    std::string_view restingSource;
};

struct RequestFailure {
    // The ISBN's line when the failure cost it one of its records, else empty.
    std::string_view shownLine;
    marc::LocalDateTime time;
    // Of a source other than the service and the OPAC, or with words of its
    // own: which one (UTF-8) and what it said (ASCII). Both empty otherwise.
    std::string_view source;
    std::string_view reason;
};

// A source failed too often in a row and is left alone for a while.
struct SourceRest {
    std::string_view source;  // UTF-8
    int failuresInRow = 0;
    int minutes = 0;
};

struct RunFinished {
    RunCounts counts;
    std::optional<std::int32_t> allowance;  // while logged in
    std::string_view fileError;             // UTF-8; empty when every file was written
};

class RunEvents {
public:
    virtual ~RunEvents() = default;

    // The checks before the run refused it; nothing was touched.
    virtual void NotStarted(RunEnd why) = 0;
    virtual void Started() = 0;
    virtual void LineSkipped(const LineNotIsbn& event) = 0;
    virtual void IsbnBegun(const IsbnStarted& event) = 0;
    virtual void RecordWritten(const RecordSaved& event) = 0;
    // A piece of the answer that is no record; `line` is the ISBN's.
    virtual void RecordMalformed(std::string_view line, std::string_view source) = 0;
    // A request failed; the failure pause follows unless the source's rest
    // begins with it (reported next).
    virtual void RequestFailed(const RequestFailure& event) = 0;
    virtual void SourceRestBegun(const SourceRest& event) = 0;
    virtual void IsbnFinished(const IsbnDone& event) = 0;
    virtual void Finished(const RunFinished& event) = 0;
};

}  // namespace verode::run
