#include "run/download_run.h"

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "isbn/isbn13.h"
#include "marc/title_reader.h"
#include "net/opac_lookup.h"
#include "net/service_protocol.h"
#include "run/account_login.h"
#include "run/export_files.h"
#include "run/list_encoding.h"
#include "run/record_stream.h"
#include "run/seen_keys.h"
#include "run/text_files.h"
#include "text/byte_string.h"
#include "text/codepage.h"

namespace verode::run {

// The run's own words, in the catalogue code page.
struct DownloadRun::Texts {
    std::string serviceUnreachable = text::Utf8ToGbk("访问服务器失败，请检查网络！");
    std::string versionTooLow = text::Utf8ToGbk("版本太低！请下载新版本！");
    std::string listMissing = text::Utf8ToGbk("输入ISBN文件不存在！请选择文件！");
    // Before the file's name and the system's reason, which is in English.
    std::string fileFailed = text::Utf8ToGbk("文件读写失败：");
    std::string refused =
        text::Utf8ToGbk("用户没有登录、有效期已过或用户购买的数据已经使用完毕，则再无权下载数据！");
    std::string completed = text::Utf8ToGbk("数据下载完成！");
    std::string titleSeparator = text::Utf8ToGbk("：");
    std::string malformed = text::Utf8ToGbk("：------------------------------>>>ISBN错误！");
    // Around the length of a line too long to be logged whole.
    std::string cutShortBefore = text::Utf8ToGbk("…（共");
    std::string cutShortAfter = text::Utf8ToGbk("字节）");
    std::string requestFailed = text::Utf8ToGbk("------------------------->>>访问服务器失败！[");
    std::string refusedLine = text::Utf8ToGbk("：已无权下载数据！");
    std::string noRecord = text::Utf8ToGbk("：------------------------------>>>无此数据！");
    std::string malformedRecord =
        text::Utf8ToGbk("：------------------------------>>>数据格式错误！");
    std::string hitPageCapBefore =
        text::Utf8ToGbk("：------------------------------>>>命中过多，只取前");
    std::string hitPageCapAfter = text::Utf8ToGbk("条！");
    std::string current = text::Utf8ToGbk("下载：");
    std::string rate = text::Utf8ToGbk("成功率：");
};

// Everything that lives for one run, from the opening of its files on.
struct DownloadRun::Session {
    Session(const RunFiles& files, const Texts& texts, const RunServices& services,
            RunFrontEnd& frontEnd, std::function<bool()> stopRequested)
        : texts(texts),
          records(files.records),
          notFound(files.notFound),
          exports(files.records, services.alsoWrite),
          builder(services.agencyName, services.clock),
          opac(services.opacHost, services.fetcher, builder,
               {[&frontEnd] { frontEnd.FailurePause(); },
                [&frontEnd] { frontEnd.ProcessMessages(); }, std::move(stopRequested)},
               services.maxHitPages) {}

    bool AnyFileFailed() const {
        return !fileError.empty() || records.failed() || notFound.failed() || exports.failed() ||
               (list && list->failed());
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

    const Texts& texts;
    LineWriter records;
    LineWriter notFound;
    ExportFiles exports;
    std::optional<LineReader> list;
    RunCounts counts;
    std::string fileError;
    marc::RecordBuilder builder;
    net::OpacLookup opac;
    SeenKeys seen;
    int progress = 0;
    int droppedRecords = 0;  // pieces of the current ISBN that were no record
};

namespace {

std::string TimeOfDay(const marc::LocalDateTime& now) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d", now.hour % 100, now.minute % 100,
                  now.second % 100);
    return buffer;
}

// As much of a line cut short as a log line shows of it.
std::string LineStart(std::string_view line) {
    constexpr std::size_t kShownBytes = 64;
    return std::string(
        line.substr(0, WholeCharactersLength(line.substr(0, kShownBytes), ListForm::Gbk)));
}

}  // namespace

DownloadRun::DownloadRun(RunFrontEnd& frontEnd, RunServices services, LoginState& login,
                         RunFlags& flags)
    : m_frontEnd(frontEnd),
      m_services(std::move(services)),
      m_login(login),
      m_flags(flags),
      m_log(frontEnd) {}

std::string DownloadRun::CountersText(const RunCounts& counts) {
    return std::to_string(counts.found()) + "/" + std::to_string(counts.records) + "/" +
           std::to_string(counts.notFound) + "/" + std::to_string(counts.total);
}

std::string DownloadRun::RateText(const RunCounts& counts) {
    if (counts.processed == 0) {
        return {};
    }
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%.1f%%",
                  static_cast<double>(counts.found()) * 100.0 / counts.processed);
    return Texts().rate + buffer;
}

RunResult DownloadRun::Execute(const RunFiles& files) {
    const Texts texts;
    if (const std::optional<RunEnd> refused = CheckBeforeRun(files, texts)) {
        return {*refused, {}, {}};
    }

    Session session(files, texts, m_services, m_frontEnd, [this] { return StopRequested(); });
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
    if (m_frontEnd.DuplicateOption()) {
        session.seen.Reserve(static_cast<std::size_t>(session.counts.total));
    }

    m_flags.stopRequested = false;
    m_frontEnd.EnterRunningState();
    m_log.Clear();
    session.list.emplace(files.isbnList, listForm);
    WorkThrough(session);
    Finish(session);
    return {session.fileError.empty() ? RunEnd::Completed : RunEnd::FileError, session.counts,
            session.fileError};
}

std::optional<RunEnd> DownloadRun::CheckBeforeRun(const RunFiles& files, const Texts& texts) {
    const std::optional<std::string> serviceVersion = net::ReadVerAnswer(
        m_services.fetcher(net::BuildVerRequest(m_services.serviceBaseAddress), false));
    if (!serviceVersion) {
        m_frontEnd.ShowError(texts.serviceUnreachable);
        return RunEnd::ServiceUnreachable;
    }
    if (net::IsVersionBelow(m_services.ownVersion, *serviceVersion)) {
        m_frontEnd.ShowError(texts.versionTooLow);
        m_frontEnd.OpenWebSite();
        return RunEnd::VersionTooLow;
    }
    if (!FileExists(files.isbnList)) {
        m_frontEnd.ShowError(texts.listMissing);
        return RunEnd::ListMissing;
    }
    return std::nullopt;
}

void DownloadRun::WorkThrough(Session& session) {
    const Texts& texts = session.texts;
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
            cutShort ? std::string() : isbn::GetIsbn13(line, m_frontEnd.CheckDigitOption());
        if (isbn13.empty()) {
            ++counts.processed;
            if (session.NotFound(line)) {
                const std::string shown = cutShort ? LineStart(line) + texts.cutShortBefore +
                                                         std::to_string(session.list->lineBytes()) +
                                                         texts.cutShortAfter
                                                   : line;
                m_log.AddCapped(shown + texts.malformed);
            }
            continue;
        }
        if (m_frontEnd.DuplicateOption() && session.seen.CheckAndAdd(isbn13)) {
            --counts.total;
            continue;
        }
        HandleIsbn(session, line, isbn13);
    }
}

void DownloadRun::HandleIsbn(Session& session, const std::string& line, const std::string& isbn13) {
    const Texts& texts = session.texts;
    RunCounts& counts = session.counts;
    if (m_login.loggedIn) {
        m_frontEnd.ShowAllowance(AccountAllowanceLine(m_login.remaining));
    }
    m_frontEnd.ShowCurrentIsbn(texts.current + line);
    m_frontEnd.ShowCounters(CountersText(counts));
    session.progress = session.progress < 100 ? session.progress + 1 : 0;
    m_frontEnd.ShowProgress(session.progress);
    ++counts.processed;
    m_frontEnd.SelectLastLogLine();
    m_frontEnd.ProcessMessages();

    const net::IsbnAnswer answer = net::ReadIsbnAnswer(m_services.fetcher(
        net::BuildIsbnRequest(m_services.serviceBaseAddress, m_login.code, m_login.password,
                              m_frontEnd.DatabaseNumber(), isbn13),
        false));
    // Each record is committed on its own, so that the counters and the log
    // report what the records file holds when a write fails.
    const std::int32_t recordsBefore = counts.records;
    session.droppedRecords = 0;
    switch (answer.outcome) {
        case net::IsbnOutcome::Failed:
            RequestFailed(session, line, "");
            return;
        case net::IsbnOutcome::Zero:
            --counts.processed;
            m_flags.stopRequested = true;
            m_log.AddCapped(line + texts.refusedLine);
            m_frontEnd.ShowError(texts.refused);
            return;
        case net::IsbnOutcome::Empty: {
            // All of the ISBN's records or none: with one hit's page missing,
            // the others written would pass the ISBN for done.
            std::vector<std::string> hits;
            const net::OpacEnd end =
                session.opac.LookUpRecords(line, [&hits](std::string_view record) {
                    hits.emplace_back(record);
                    return true;
                });
            if (end == net::OpacEnd::HitPageFailed) {
                RequestFailed(session, line, line);
                return;
            }
            if (end == net::OpacEnd::Stopped) {
                // Left for the next run to ask again, with none of its hits.
                if (session.NotFound(line)) {
                    ++counts.notReached;
                }
                return;
            }
            for (const std::string& record : hits) {
                if (!SaveRecord(session, line, record)) {
                    break;
                }
            }
            if (end == net::OpacEnd::HitPageCap) {
                m_log.AddCapped(line + texts.hitPageCapBefore +
                                std::to_string(m_services.maxHitPages) + texts.hitPageCapAfter);
            }
            break;
        }
        case net::IsbnOutcome::NoNlc:
            break;
        case net::IsbnOutcome::Records:
            // The service has charged for its answer, whatever the records
            // turn out to be; the allowance shown follows the service's.
            --m_login.remaining;
            // An answer that ends inside a record was cut on its way (by a
            // proxy that lost its connection), and the records before the
            // cut would pass the ISBN for done. None is written; the
            // not-found file keeps the ISBN for the next run. A whole last
            // record that only lacks its CR is taken as it is.
            const std::vector<std::string_view> records = SplitRecordStream(answer.records);
            if (!answer.records.ends_with('\r') && !records.empty() &&
                !IsWellFormedRecord(records.back())) {
                ++session.droppedRecords;
                m_log.AddCapped(line + texts.malformedRecord);
                break;
            }
            for (const std::string_view record : records) {
                if (!SaveRecord(session, line, record)) {
                    break;
                }
            }
            break;
    }

    if (counts.records > recordsBefore) {
        return;
    }
    if (session.records.failed() || session.exports.failed()) {
        // Saved in neither file, so counted in neither: the run ends here.
        --counts.processed;
        return;
    }
    if (session.NotFound(line) && session.droppedRecords == 0) {
        m_log.AddCapped(line + texts.noRecord);
    }
}

void DownloadRun::RequestFailed(Session& session, const std::string& line,
                                std::string_view logPrefix) {
    m_log.AddUncapped(std::string(logPrefix) + session.texts.requestFailed +
                      TimeOfDay(m_services.clock()) + "]");
    m_frontEnd.FailurePause();
    // Not asked again in this run: the not-found file keeps it for the next.
    session.NotFound(line);
}

bool DownloadRun::SaveRecord(Session& session, const std::string& line, std::string_view record) {
    if (!IsWellFormedRecord(record)) {
        ++session.droppedRecords;
        m_log.AddCapped(line + session.texts.malformedRecord);
        return true;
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
    m_log.AddCapped(line + session.texts.titleSeparator + marc::GetMarcTitle(record));
    return true;
}

bool DownloadRun::StopRequested() {
    m_frontEnd.CollectStopRequest();
    return m_flags.stopRequested;
}

void DownloadRun::Finish(Session& session) {
    session.list->Close();
    session.notFound.Close();
    session.records.Close();
    session.exports.Close();
    for (const std::string* error : {&session.list->error(), &session.notFound.error(),
                                     &session.records.error(), &session.exports.error()}) {
        if (session.fileError.empty()) {
            session.fileError = *error;
        }
    }
    const RunCounts& counts = session.counts;
    m_services.fetcher(net::BuildFinishRequest(m_services.serviceBaseAddress, m_login.code,
                                               counts.total, counts.found(), counts.records),
                       false);
    m_frontEnd.LeaveRunningState();
    m_frontEnd.SelectLastLogLine();
    m_frontEnd.ShowCounters(CountersText(counts));
    if (m_login.loggedIn) {
        // During the run the allowance is shown before each ISBN is asked
        // for; without this, the last answer's unit would stay on screen
        // after the run, one more than the service holds.
        m_frontEnd.ShowAllowance(AccountAllowanceLine(m_login.remaining));
    }
    m_frontEnd.ShowRate(RateText(counts));
    if (session.fileError.empty()) {
        m_frontEnd.ShowCompletion(session.texts.completed);
    } else {
        m_frontEnd.ShowError(session.texts.fileFailed + text::Utf8ToGbk(session.fileError));
    }
}

}  // namespace verode::run
