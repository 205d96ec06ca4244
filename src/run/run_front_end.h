#pragma once

#include <cstdint>
#include <string_view>

namespace verode::run {

// What a download run asks of the program that shows it while it works: the
// options it reads (anew each time, as the user may change them during a
// run), its message pump and its failure pause.
class RunControl {
public:
    virtual ~RunControl() = default;

    virtual bool DuplicateOption() = 0;
    virtual bool CheckDigitOption() = 0;
    // 1 to 4 for the chosen record database, 0 while none is chosen.
    virtual int DatabaseNumber() = 0;

    virtual void ProcessMessages() = 0;
    // Called wherever the run reads the stop flag, so that a stop asked for
    // outside the message pumps (a signal, for the terminal) is seen there:
    // during a request it then ends the run after that ISBN, not after the
    // next. The window's stop only comes through its pumps.
    virtual void CollectStopRequest() {}
    // Returns after the failure pause, or as soon as a stop is requested.
    virtual void FailurePause() = 0;
};

// Where the run's presenter puts what the run reports. All texts are GBK.
class RunDisplay {
public:
    virtual ~RunDisplay() = default;

    virtual void ShowError(std::string_view text) = 0;
    virtual void ShowCompletion(std::string_view text) = 0;
    virtual void OpenWebSite() = 0;

    virtual void EnterRunningState() = 0;
    virtual void LeaveRunningState() = 0;
    virtual void ShowCurrentIsbn(std::string_view caption) = 0;
    virtual void ShowCounters(std::string_view text) = 0;
    virtual void ShowProgress(int position) = 0;
    virtual void ShowAllowance(std::string_view text) = 0;
    virtual void ShowRate(std::string_view text) = 0;

    // The log is kept by the presenter; the display mirrors it.
    virtual void AppendLogLine(std::string_view line) = 0;
    virtual void RemoveFirstLogLine() = 0;
    virtual void SelectLastLogLine() = 0;
};

// The program showing a run: the window, or the terminal.
class RunFrontEnd : public RunControl, public RunDisplay {};

}  // namespace verode::run
