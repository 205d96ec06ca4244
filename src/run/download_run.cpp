#include "run/download_run.h"

#include <memory>
#include <string>
#include <vector>

#include "isbn/isbn13.h"
#include "marc/title_reader.h"
#include "net/service_protocol.h"
#include "run/export_files.h"
#include "run/list_encoding.h"
#include "run/output_names.h"
#include "run/record_file.h"
#include "run/record_source.h"
#include "run/record_stream.h"
#include "run/seen_keys.h"
#include "run/text_files.h"
#include "text/byte_string.h"
#include "text/codepage.h"

namespace verode::run {

// What the sources get of the run and of the program showing it.
class DownloadRun::Context : public SourceContext {
public:
    explicit Context(DownloadRun& run) : m_run(run) {}

    bool StopRequested() override { return m_run.StopRequested(); }
    void FailurePause() override { m_run.m_control.FailurePause(); }
    void KeepAlive() override { m_run.m_control.ProcessMessages(); }
    int DatabaseNumber() override { return m_run.m_control.DatabaseNumber(); }

private:
    DownloadRun& m_run;
};

// Everything that lives for one run, from the opening of its files on.
struct DownloadRun::Session {
    Session(const RunFiles& files, const RunServices& services, const LoginState& login,
            DownloadRun& run)
        : records(files.records),
          notFound(files.notFound),
          exports(files.records, services.alsoWrite),
          marc21Path(Marc21FileName(files.records)),
          sources(MakeRecordSources(services, login)),
          context(run) {
        for (const SourceSettings& source : services.sources) {
            if (source.syntax == RecordSyntax::Marc21 && !marc21) {
                OpenMarc21File();
            }
        }
    }

    void OpenMarc21File() { marc21 = std::make_unique<RecordFile>(marc21Path, "", std::string()); }

    bool AnyFileFailed() const {
        return !fileError.empty() || RecordFilesFailed() || notFound.failed() ||
               (list && list->failed());
    }

    bool RecordFilesFailed() const {
        return records.failed() || exports.failed() || (marc21 && marc21->failed());
    }

    // A line that got no record goes to the not-found file for another try.
    // One that cannot be saved there is not counted at all: the counters and
    // the usage report tell what the files hold. The line goes back as the
    // list has it, so the file can be fed back as a list.
    bool NotFound(const std::string& line) {
        notFound.WriteLine(list ? list->InListEncoding(line) : line);
        if (!notFound.Commit()) {
            --counts.processed;
            return false;
        }
        ++counts.notFound;
        return true;
    }

    LineWriter records;
    LineWriter notFound;
    ExportFiles exports;
    // MARC21 records have a file of their own. It is made at the start when a
    // source is set to give MARC21, so that a file of an earlier run is never
    // taken for this one's; else (a run without such a source) when a first
    // MARC21 record arrives.
    std::string marc21Path;
    std::unique_ptr<RecordFile> marc21;
    std::optional<LineReader> list;
    RunCounts counts;
    std::string fileError;
    std::vector<std::unique_ptr<RecordSource>> sources;
    Context context;
    SeenKeys seen;
    int progress = 0;
};

DownloadRun::DownloadRun(RunFrontEnd& frontEnd, RunServices services, LoginState& login,
                         RunFlags& flags)
    : m_control(frontEnd),
      m_presenter(frontEnd),
      m_events(m_presenter),
      m_services(std::move(services)),
      m_login(login),
      m_flags(flags) {}

RunResult DownloadRun::Execute(const RunFiles& files) {
    if (const std::optional<RunEnd> refused = CheckBeforeRun(files)) {
        m_events.NotStarted(*refused);
        return {*refused, {}, {}};
    }

    Session session(files, m_services, m_login, *this);
    const ListForm listForm = DetectListFileForm(files.isbnList, m_services.listEncoding);
    session.notFound.SetPreamble(NotFoundPreamble(listForm));
    {
        LineReader list(files.isbnList, listForm);
        for (std::string line; list.ReadLine(line);) {
            session.counts.total += !text::trimView(line).empty();
        }
        if (!list.Close()) {
            session.fileError = list.error();
        }
    }
    if (m_control.DuplicateOption()) {
        session.seen.Reserve(static_cast<std::size_t>(session.counts.total));
    }

    m_flags.stopRequested = false;
    m_events.Started();
    session.list.emplace(files.isbnList, listForm);
    WorkThrough(session);
    Finish(session);
    return {session.fileError.empty() ? RunEnd::Completed : RunEnd::FileError, session.counts,
            session.fileError};
}

std::optional<RunEnd> DownloadRun::CheckBeforeRun(const RunFiles& files) {
    const std::optional<std::string> serviceVersion = net::ReadVerAnswer(
        m_services.fetcher(net::BuildVerRequest(m_services.serviceBaseAddress), false));
    if (!serviceVersion) {
        return RunEnd::ServiceUnreachable;
    }
    if (net::IsVersionBelow(m_services.ownVersion, *serviceVersion)) {
        return RunEnd::VersionTooLow;
    }
    if (!FileExists(files.isbnList)) {
        return RunEnd::ListMissing;
    }
    return std::nullopt;
}

void DownloadRun::WorkThrough(Session& session) {
    RunCounts& counts = session.counts;
    std::string raw;
    while (!StopRequested() && !session.AnyFileFailed() && session.list->ReadLine(raw)) {
        const std::string line = text::trim(raw);
        if (line.empty()) {
            continue;
        }
        // A line longer than any ISBN line is none, whatever its start holds.
        const bool cutShort = session.list->cutShort();
        const std::string isbn13 =
            cutShort ? std::string() : isbn::GetIsbn13(line, m_control.CheckDigitOption());
        if (isbn13.empty()) {
            ++counts.processed;
            if (session.NotFound(line)) {
                m_events.LineSkipped(
                    {line, cutShort ? std::optional(session.list->lineBytes()) : std::nullopt});
            }
            continue;
        }
        if (m_control.DuplicateOption() && session.seen.CheckAndAdd(isbn13)) {
            --counts.total;
            continue;
        }
        HandleIsbn(session, line, isbn13);
    }
}

void DownloadRun::HandleIsbn(Session& session, const std::string& line, const std::string& isbn13) {
    RunCounts& counts = session.counts;
    session.progress = session.progress < 100 ? session.progress + 1 : 0;
    m_events.IsbnBegun({line, counts, session.progress, Allowance()});
    ++counts.processed;
    m_control.ProcessMessages();

    IsbnDone done;
    done.line = line;
    AskSources(session, isbn13, done);
    m_events.IsbnFinished(done);
}

void DownloadRun::AskSources(Session& session, const std::string& isbn13, IsbnDone& done) {
    RunCounts& counts = session.counts;
    const std::string line(done.line);
    const IsbnQuery query{line, isbn13};
    // Each record is committed on its own, so that the counters and the log
    // report what the records file holds when a write fails.
    const std::int32_t recordsBefore = counts.records;
    for (const std::unique_ptr<RecordSource>& source : session.sources) {
        const SourceAnswer answer = source->RecordsFor(query, session.context);
        done.source = answer.source;
        if (answer.charged) {
            // Only the catalogue service charges, for its records answer,
            // whatever the records turn out to be; the allowance shown
            // follows the service's.
            --m_login.remaining;
        }
        switch (answer.failure) {
            case SourceFailure::None:
                break;
            case SourceFailure::RequestFailed:
                RequestFailed(session, line, "", done, answer);
                return;
            case SourceFailure::RecordMissing:
            case SourceFailure::TargetFailed:
                RequestFailed(session, line, line, done, answer);
                return;
            case SourceFailure::Resting:
                // The ISBN goes to the next source; the resting one may well
                // hold it, so a miss of all the others is no miss.
                if (done.restingSource.empty()) {
                    done.restingSource = answer.source;
                }
                continue;
            case SourceFailure::Refused:
                --counts.processed;
                m_flags.stopRequested = true;
                done.outcome = IsbnOutcome::Refused;
                return;
            case SourceFailure::Stopped:
                // Left for the next run to ask again, with none of its records.
                done.outcome = IsbnOutcome::Stopped;
                if (session.NotFound(line)) {
                    ++counts.notReached;
                }
                return;
            case SourceFailure::AnswerCut:
                // None of the answer's records is written (the source counts
                // the cut one malformed); the not-found file keeps the ISBN
                // for the next run.
                break;
        }
        if (answer.restBegins) {
            // Its pages went unanswered: reported as none held, and its rest.
            RestBegun(answer);
        }
        for (int i = 0; i < answer.malformed; ++i) {
            ++done.malformedRecords;
            m_events.RecordMalformed(line, answer.source);
        }
        // All of the ISBN's records from one source, or none: a source that
        // failed part way has handed on none of them.
        for (const std::string& record : answer.records) {
            if (!SaveRecord(session, done, record, answer.form)) {
                break;
            }
        }
        done.hitLimit = answer.hitLimit;
        if (answer.outcome != SourceOutcome::NothingHeld || answer.askNoOther) {
            break;
        }
    }

    if (counts.records > recordsBefore) {
        done.outcome = IsbnOutcome::Found;
        return;
    }
    if (session.RecordFilesFailed()) {
        // Saved in neither file, so counted in neither: the run ends here.
        --counts.processed;
        done.outcome = IsbnOutcome::Unfiled;
        return;
    }
    const IsbnOutcome filed =
        done.restingSource.empty() ? IsbnOutcome::NotFound : IsbnOutcome::Resting;
    done.outcome = session.NotFound(line) ? filed : IsbnOutcome::Unfiled;
}

void DownloadRun::RequestFailed(Session& session, const std::string& line,
                                std::string_view shownLine, IsbnDone& done,
                                const SourceAnswer& answer) {
    // The service's and the OPAC's failure lines are as they have always
    // been; a target's line names it and what it said.
    const bool plain =
        answer.reason.empty() && (answer.source == "service" || answer.source == "opac");
    m_events.RequestFailed(
        {shownLine, m_services.clock(), plain ? "" : answer.source, answer.reason});
    if (answer.restBegins) {
        // Not asked again for a while: nothing to pause for.
        RestBegun(answer);
    } else {
        m_control.FailurePause();
    }
    // Not asked again in this run: the not-found file keeps it for the next.
    done.outcome = session.NotFound(line) ? IsbnOutcome::Failed : IsbnOutcome::Unfiled;
}

void DownloadRun::RestBegun(const SourceAnswer& answer) {
    m_events.SourceRestBegun(
        {answer.source, m_services.rest.failuresInRow, m_services.rest.restMinutes});
}

bool DownloadRun::SaveRecord(Session& session, IsbnDone& done, std::string_view record,
                             RecordForm form) {
    if (!IsWellFormedRecord(record)) {
        ++done.malformedRecords;
        m_events.RecordMalformed(done.line, done.source);
        return true;
    }
    if (form == RecordForm::Marc21) {
        return SaveMarc21Record(session, done, record);
    }
    // The extra forms hold what the records file holds, also when a write
    // fails and ends the run. They take the record first, as they can give it
    // back when the records file then fails; the records file has no way back.
    if (!session.exports.Add(record)) {
        return false;
    }
    session.records.WriteLine(record);
    if (!session.records.Commit()) {
        session.exports.TakeBackLast();
        return false;
    }
    ++session.counts.records;
    m_events.RecordWritten({done.line, marc::GetMarcTitle(record), done.source});
    return true;
}

bool DownloadRun::SaveMarc21Record(Session& session, IsbnDone& done, std::string_view record) {
    if (!session.marc21) {
        session.OpenMarc21File();
    }
    if (!session.marc21->Add(record)) {
        return false;
    }
    ++session.counts.records;
    const std::string title = text::Utf8ToGb18030(marc::GetMarc21Title(record));
    m_events.RecordWritten({done.line, title, done.source});
    return true;
}

bool DownloadRun::StopRequested() {
    m_control.CollectStopRequest();
    return m_flags.stopRequested;
}

std::optional<std::int32_t> DownloadRun::Allowance() const {
    return m_login.loggedIn ? std::optional(m_login.remaining) : std::nullopt;
}

void DownloadRun::Finish(Session& session) {
    session.list->Close();
    session.notFound.Close();
    session.records.Close();
    session.exports.Close();
    static const std::string kNoError;
    if (session.marc21) {
        session.marc21->Close();
    }
    for (const std::string* error :
         {&session.list->error(), &session.notFound.error(), &session.records.error(),
          &session.exports.error(), session.marc21 ? &session.marc21->error() : &kNoError}) {
        if (session.fileError.empty()) {
            session.fileError = *error;
        }
    }
    const RunCounts& counts = session.counts;
    m_services.fetcher(net::BuildFinishRequest(m_services.serviceBaseAddress, m_login.code,
                                               counts.total, counts.found(), counts.records),
                       false);
    m_events.Finished({counts, Allowance(), session.fileError});
}

}  // namespace verode::run
