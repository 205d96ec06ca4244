#pragma once

#include <cstdio>
#include <string>

#include "batch/batch_options.h"
#include "run/run_front_end.h"
#include "run/run_state.h"

namespace verode::batch {

// The download run on a terminal: the log on standard output (UTF-8), a
// progress line and messages on standard error, Ctrl-C and SIGTERM as the
// stop button. Text from the list or from OPAC pages reaches a terminal with
// its control characters made visible; a file or pipe gets its bytes.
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
    void CollectStopRequest() override;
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
    bool m_logIsTerminal;
    bool m_progressShown;
    bool m_progressDrawn = false;
    std::string m_current;
    std::string m_counters;
    std::string m_allowance;
};

// The first SIGINT or SIGTERM asks for a stop instead of killing the program;
// a second one of either cuts every output file back to its last whole line
// and ends the program at once with 128 + its number.
void CatchInterrupt();
bool Interrupted();
// The signal that asked for the stop, or 0.
int InterruptSignal();

}  // namespace verode::batch
