#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "run/record_source.h"
#include "run/run_events.h"
#include "run/run_front_end.h"
#include "run/run_presenter.h"
#include "run/run_services.h"
#include "run/run_state.h"

namespace verode::run {

// The three files of a run, native paths.
struct RunFiles {
    std::string isbnList;
    std::string records;
    std::string notFound;
};

struct RunResult {
    RunEnd end = RunEnd::Completed;
    RunCounts counts;
    std::string fileError;  // FileError: which file and the system's words, UTF-8
};

// The whole download: version gate, the ISBN list worked through line by
// line against its record sources (the catalogue service, then the configured
// ones: by default the national library OPAC), the records and not-found files
// (and the MARC21 file when a source gives such records), the usage report at
// the end.
// What happens is reported as events; the front end's presenter shows them.
class DownloadRun {
public:
    DownloadRun(RunFrontEnd& frontEnd, RunServices services, LoginState& login, RunFlags& flags);

    RunResult Execute(const RunFiles& files);

private:
    struct Session;
    class Context;

    // The checks that leave the window untouched when they fail.
    std::optional<RunEnd> CheckBeforeRun(const RunFiles& files);
    void WorkThrough(Session& session);
    void HandleIsbn(Session& session, const std::string& line, const std::string& isbn13);
    // Asks the sources in turn until one has the ISBN's records, and saves
    // them; `done` gets the outcome.
    void AskSources(Session& session, const std::string& isbn13, IsbnDone& done);
    // A request for the line failed: reported (naming the line when
    // `shownLine` does), the failure pause, and the line kept in the
    // not-found file.
    void RequestFailed(Session& session, const std::string& line, std::string_view shownLine,
                       IsbnDone& done, const SourceAnswer& answer);
    // The source of `answer` has begun its rest.
    void RestBegun(const SourceAnswer& answer);
    bool SaveRecord(Session& session, IsbnDone& done, std::string_view record, RecordForm form);
    bool SaveMarc21Record(Session& session, IsbnDone& done, std::string_view record);
    bool StopRequested();
    void Finish(Session& session);

    std::optional<std::int32_t> Allowance() const;

    RunControl& m_control;
    RunPresenter m_presenter;
    RunEvents& m_events;
    RunServices m_services;
    LoginState& m_login;
    RunFlags& m_flags;
};

}  // namespace verode::run
