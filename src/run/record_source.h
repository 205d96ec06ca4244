#pragma once

// Where a run gets the records of an ISBN. The run asks its sources in turn
// and takes the first one's records; adding a place to look is one class.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace verode::run {

// What a source may ask of the run while it works: the run passes on what the
// program showing it lends (its stop, its failure pause, its message pump).
class SourceContext {
public:
    virtual ~SourceContext() = default;

    // True ends the source's work there; it is asked before every request.
    virtual bool StopRequested() = 0;
    // The pause after a failed request; it returns early on a stop.
    virtual void FailurePause() = 0;
    // Keeps the program showing the run alive between requests.
    virtual void KeepAlive() = 0;
    // 1 to 4 for the record database chosen, 0 while none is.
    virtual int DatabaseNumber() = 0;
};

// One line of the ISBN list as the sources are asked for it.
struct IsbnQuery {
    std::string_view line;    // as the list has it, trimmed (GBK)
    std::string_view isbn13;  // its ISBN-13, hyphens and all
};

enum class SourceOutcome {
    Records,      // every record the source holds of the ISBN (possibly none it could build)
    NothingHeld,  // the source has none
    Failed,       // no answer, or not a whole one: see the reason
};

enum class SourceFailure {
    None,
    RequestFailed,  // the source could not be reached
    RecordMissing,  // one of the ISBN's records did not arrive
    AnswerCut,      // the answer ends inside a record
    Refused,        // the account may download no more
    Stopped,        // a stop came before the source had all of the ISBN's records
    TargetFailed,   // a Z39.50 or SRU target did not answer the search: see the reason
    Resting,        // the source failed too often in a row and is not asked for a while
};

// The layout of the records a source hands on.
enum class RecordForm {
    Unimarc,  // GBK ISO 2709: the records file's own
    Marc21,   // UTF-8 ISO 2709 (leader position 9 'a'): a file of their own
};

struct SourceAnswer {
    SourceOutcome outcome = SourceOutcome::NothingHeld;
    std::string_view source;           // the source's name
    std::vector<std::string> records;  // Records: ISO 2709, without separators
    RecordForm form = RecordForm::Unimarc;
    // Pieces of the answer that were no record of the source's form.
    int malformed = 0;
    SourceFailure failure = SourceFailure::None;
    // Failed: the source's own words, ASCII, for the log (may be empty).
    std::string reason;
    // NothingHeld because a request went unanswered (the OPAC's entry or
    // search page): reported as none held, but a failure of the source all
    // the same when counting towards its rest.
    bool unanswered = false;
    // This answer's failure was the last the source may have in a row: it is
    // resting from now on.
    bool restBegins = false;
    // The answer used up a unit of the account's allowance.
    bool charged = false;
    // NothingHeld: the sources after this one are not to be asked either.
    bool askNoOther = false;
    // The source had more hits than it reads, and read this many.
    std::optional<int> hitLimit;
};

class RecordSource {
public:
    virtual ~RecordSource() = default;

    virtual std::string_view Name() const = 0;
    virtual SourceAnswer RecordsFor(const IsbnQuery& query, SourceContext& context) = 0;
};

}  // namespace verode::run
