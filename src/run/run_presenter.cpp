/*
 * Turns a run's events into GBK texts and hands them to the display: captions, counters and
 * messages directly, outcome lines through the log, which keeps the count for its cap. The fixed
 * phrases are converted when the presenter is built, and the handlers join them with the line,
 * title or numbers of their event. Started resets the log's count, so it has to come before the
 * events that add lines; Finished leaves the running state and puts up the last figures before the
 * closing message.
 */
#include "run/run_presenter.h"

#include <cstdio>

#include "run/account_login.h"
#include "run/list_encoding.h"
#include "text/codepage.h"

namespace verode::run {

// The run's own words, in the catalogue code page.
struct RunPresenter::Texts {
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
    // The open bracket is closed by RequestFailed, after the time.
    std::string requestFailed = text::Utf8ToGbk("------------------------->>>访问服务器失败！[");
    std::string refusedLine = text::Utf8ToGbk("：已无权下载数据！");
    std::string noRecord = text::Utf8ToGbk("：------------------------------>>>无此数据！");
    std::string malformedRecord =
        text::Utf8ToGbk("：------------------------------>>>数据格式错误！");
    std::string hitPageCapBefore =
        text::Utf8ToGbk("：------------------------------>>>命中过多，只取前");
    std::string hitPageCapAfter = text::Utf8ToGbk("条！");
    std::string current = text::Utf8ToGbk("下载：");
    // Around the source and its words after a failure line.
    std::string failureNoteBefore = text::Utf8ToGbk("（");
    std::string failureNoteAfter = text::Utf8ToGbk("）");
    // "nlc：连续3次访问失败，暂停使用5分钟"
    std::string restBefore = text::Utf8ToGbk("：连续");
    std::string restMiddle = text::Utf8ToGbk("次访问失败，暂停使用");
    std::string restAfter = text::Utf8ToGbk("分钟");
    std::string restingBefore = text::Utf8ToGbk("：------------------------------>>>");
    std::string restingAfter = text::Utf8ToGbk("暂停使用中，未能查询！");
    std::string rate = text::Utf8ToGbk("成功率：");
};

namespace {

// The remainders hold a field to two digits, or three with a minus sign, so the text needs at most
// 11 characters and its NUL.
std::string TimeOfDay(const marc::LocalDateTime& now) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d", now.hour % 100, now.minute % 100,
                  now.second % 100);
    return buffer;
}

// As much of a line cut short as a log line shows of it.
std::string LineStart(std::string_view line) {
    constexpr std::size_t kShownBytes = 64;
    // Byte 64 may fall inside a two-byte GBK character, so the cut is moved back to whole
    // characters.
    return std::string(
        line.substr(0, WholeCharactersLength(line.substr(0, kShownBytes), ListForm::Gbk)));
}

// A source's name as written in the settings (UTF-8), in the log's code page.
std::string SourceName(std::string_view utf8) {
    // GB18030 extends GBK to all of Unicode, so a name with characters outside GBK can still be
    // converted.
    return text::Utf8ToGb18030(utf8);
}

}  // namespace

RunPresenter::RunPresenter(RunDisplay& display)
    : m_display(display), m_log(display), m_texts(std::make_unique<const Texts>()) {}

// Defined here because the unique_ptr can only delete Texts where that type is complete.
RunPresenter::~RunPresenter() = default;

// One ISBN can bring several records, so the second figure may exceed the first, as 15 does 12 in
// "12/15/3/20".
std::string RunPresenter::CountersText(const RunCounts& counts) {
    return std::to_string(counts.found()) + "/" + std::to_string(counts.records) + "/" +
           std::to_string(counts.notFound) + "/" + std::to_string(counts.total);
}

std::string RunPresenter::RateText(const RunCounts& counts) {
    // Avoids a division by zero; Finished then passes an empty text to ShowRate.
    if (counts.processed == 0) {
        return {};
    }
    char buffer[32];
    // 199 found of 200 processed gives 199 * 100.0 / 200, shown as "99.5%".
    std::snprintf(buffer, sizeof buffer, "%.1f%%",
                  static_cast<double>(counts.found()) * 100.0 / counts.processed);
    // A static method has no m_texts to read, so a set of texts is built for this one phrase.
    return Texts().rate + buffer;
}

void RunPresenter::NotStarted(RunEnd why) {
    switch (why) {
        case RunEnd::ServiceUnreachable:
            m_display.ShowError(m_texts->serviceUnreachable);
            break;
        case RunEnd::VersionTooLow:
            m_display.ShowError(m_texts->versionTooLow);
            m_display.OpenWebSite();
            break;
        case RunEnd::ListMissing:
            m_display.ShowError(m_texts->listMissing);
            break;
        // Nothing is shown for these two here: Finished gives the completion text or the file
        // error.
        case RunEnd::Completed:
        case RunEnd::FileError:
            break;
    }
}

void RunPresenter::Started() {
    m_display.EnterRunningState();
    // This resets only the count and removes nothing from the display, so the count fits what is
    // shown only if the display's own list is empty by now.
    m_log.Clear();
}

void RunPresenter::LineSkipped(const LineNotIsbn& event) {
    // A line cut short at 5000 bytes is logged as its first 64 bytes or fewer, then "…（共5000字节）",
    // then the error mark.
    const std::string shown =
        event.cutShortBytes ? LineStart(event.line) + m_texts->cutShortBefore +
                                  std::to_string(*event.cutShortBytes) + m_texts->cutShortAfter
                            : std::string(event.line);
    m_log.AddCapped(shown + m_texts->malformed);
}

void RunPresenter::IsbnBegun(const IsbnStarted& event) {
    if (event.allowance) {
        m_display.ShowAllowance(AccountAllowanceLine(*event.allowance));
    }
    m_display.ShowCurrentIsbn(m_texts->current + std::string(event.line));
    m_display.ShowCounters(CountersText(event.counts));
    m_display.ShowProgress(event.progress);
    // The log is scrolled once per ISBN, not after each added line; Finished does it again for the
    // lines of the last one.
    m_display.SelectLastLogLine();
}

void RunPresenter::RecordWritten(const RecordSaved& event) {
    m_log.AddCapped(std::string(event.line) + m_texts->titleSeparator + std::string(event.title));
}

// The source is left unnamed because the log line does not mention it.
void RunPresenter::RecordMalformed(std::string_view line, std::string_view) {
    m_log.AddCapped(std::string(line) + m_texts->malformedRecord);
}

void RunPresenter::RequestFailed(const RequestFailure& event) {
    std::string line =
        std::string(event.shownLine) + m_texts->requestFailed + TimeOfDay(event.time) + "]";
    // With a source "nlc" and a reason the line ends in "（nlc：reason）", with the source alone in
    // "（nlc）". The reason is appended without conversion, so it must already be in the log's code
    // page.
    if (!event.source.empty() || !event.reason.empty()) {
        line += m_texts->failureNoteBefore + SourceName(event.source);
        if (!event.reason.empty()) {
            line += m_texts->titleSeparator + std::string(event.reason);
        }
        line += m_texts->failureNoteAfter;
    }
    m_log.AddUncapped(line);
}

void RunPresenter::SourceRestBegun(const SourceRest& event) {
    // Added without the cap, so no older line is dropped for it.
    m_log.AddUncapped(SourceName(event.source) + m_texts->restBefore +
                      std::to_string(event.failuresInRow) + m_texts->restMiddle +
                      std::to_string(event.minutes) + m_texts->restAfter);
}

void RunPresenter::IsbnFinished(const IsbnDone& event) {
    const std::string line(event.line);
    // Logged in addition to the outcome's own line, and before it.
    if (event.hitLimit) {
        m_log.AddCapped(line + m_texts->hitPageCapBefore + std::to_string(*event.hitLimit) +
                        m_texts->hitPageCapAfter);
    }
    switch (event.outcome) {
        case IsbnOutcome::NotFound:
            // A line whose records were all malformed has said so already.
            if (event.malformedRecords == 0) {
                m_log.AddCapped(line + m_texts->noRecord);
            }
            break;
        case IsbnOutcome::Refused:
            m_log.AddCapped(line + m_texts->refusedLine);
            // A refusal concerns the account and not just this ISBN, so it is also shown as an
            // error.
            m_display.ShowError(m_texts->refused);
            break;
        case IsbnOutcome::Resting:
            m_log.AddCapped(line + m_texts->restingBefore + SourceName(event.restingSource) +
                            m_texts->restingAfter);
            break;
        // Nothing is added for these; RecordWritten and RequestFailed log saved records and failed
        // requests themselves. Without a default, a compiler can warn when a new outcome is left
        // out of the switch.
        case IsbnOutcome::Found:
        case IsbnOutcome::Unfiled:
        case IsbnOutcome::Failed:
        case IsbnOutcome::Stopped:
            break;
    }
}

void RunPresenter::Finished(const RunFinished& event) {
    m_display.LeaveRunningState();
    m_display.SelectLastLogLine();
    m_display.ShowCounters(CountersText(event.counts));
    if (event.allowance) {
        // During the run the allowance is shown before each ISBN is asked
        // for; without this, the last answer's unit would stay on screen
        // after the run, one more than the service holds.
        m_display.ShowAllowance(AccountAllowanceLine(*event.allowance));
    }
    m_display.ShowRate(RateText(event.counts));
    // Only a file error changes the closing message; a run that gets here in any other way ends
    // with the completion text.
    if (event.fileError.empty()) {
        m_display.ShowCompletion(m_texts->completed);
    } else {
        m_display.ShowError(m_texts->fileFailed + text::Utf8ToGbk(event.fileError));
    }
}

}  // namespace verode::run
