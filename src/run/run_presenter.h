#pragma once

#include <memory>
#include <string>

#include "run/run_events.h"
#include "run/run_front_end.h"
#include "run/run_log.h"

namespace verode::run {

// Turns what a run reports into the log lines, counters and captions the
// window and the terminal show, in the catalogue code page.
class RunPresenter : public RunEvents {
public:
    explicit RunPresenter(RunDisplay& display);
    ~RunPresenter() override;

    // "成功率：99.5%": found ISBNs per processed one; empty before any.
    static std::string RateText(const RunCounts& counts);
    // found/records/not found/total, as "12/15/3/20".
    static std::string CountersText(const RunCounts& counts);

    void NotStarted(RunEnd why) override;
    void Started() override;
    void LineSkipped(const LineNotIsbn& event) override;
    void IsbnBegun(const IsbnStarted& event) override;
    void RecordWritten(const RecordSaved& event) override;
    void RecordMalformed(std::string_view line, std::string_view source) override;
    void RequestFailed(const RequestFailure& event) override;
    void SourceRestBegun(const SourceRest& event) override;
    void IsbnFinished(const IsbnDone& event) override;
    void Finished(const RunFinished& event) override;

private:
    struct Texts;

    RunDisplay& m_display;
    RunLog m_log;
    std::unique_ptr<const Texts> m_texts;
};

}  // namespace verode::run
