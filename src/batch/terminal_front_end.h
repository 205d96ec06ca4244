#pragma once

#include <cstdio>
#include <string>

#include "batch/batch_options.h"
#include "run/run_front_end.h"
#include "run/run_state.h"

namespace verode::batch {

// The download run on a terminal: the log on standard output (UTF-8), a
// progress line and messages on standard error, Ctrl-C as the stop button.
class TerminalFrontEnd : public run::RunFrontEnd {
public:
    TerminalFrontEnd(const BatchOptions& options, run::RunFlags& flags, int failurePauseMs,
                     std::string webSite, std::FILE* log, std::FILE* messages);

    bool DuplicateOption() override { return m_options.skipRepeats; }
    bool CheckDigitOption() override { return m_options.checkDigit; }
    int DatabaseNumber() override { return m_options.database; }

    void ShowError(std::string_view text) override;
    void ShowCompletion(std::string_view text) override;
    void OpenWebSite() override;

    void EnterRunningState() override {}
    void LeaveRunningState() override;
    void ShowCurrentIsbn(std::string_view caption) override;
    void ShowCounters(std::string_view text) override;
    void ShowProgress(int) override {}
    void ShowAllowance(std::string_view text) override;
    void ShowRate(std::string_view text) override;

    void AppendLogLine(std::string_view line) override;
    void RemoveFirstLogLine() override {}
    void SelectLastLogLine() override {}

    void ProcessMessages() override;
    void FailurePause() override;

private:
    void Say(std::string_view gbk);
    void DrawProgress();
    void ClearProgress();

    const BatchOptions& m_options;
    run::RunFlags& m_flags;
    int m_failurePauseMs;
    std::string m_webSite;
    std::FILE* m_log;
    std::FILE* m_messages;
    bool m_progressShown;
    bool m_progressDrawn = false;
    std::string m_current;
    std::string m_counters;
    std::string m_allowance;
};

// Ctrl-C asks for a stop instead of killing the program; a second one kills.
void CatchInterrupt();
bool Interrupted();

}  // namespace verode::batch
