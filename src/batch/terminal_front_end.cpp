/*
 * Shows a download run on two streams and feeds stop requests back to it. The latest ISBN,
 * counters and allowance are kept as text, and DrawProgress rewrites them all on one line; other
 * output first calls ClearProgress, or it would land on the end of that line. Signals take a
 * separate path: the handler only records a number, and CollectStopRequest later copies that fact
 * into the RunFlags shared with the run.
 */
#include "batch/terminal_front_end.h"

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <thread>

#include "batch/terminal_text.h"
#include "run/text_files.h"
#include "text/codepage.h"

namespace verode::batch {

namespace {

// Written by the signal handler only; a signal can tell the program nothing
// else safely.
volatile std::sig_atomic_t g_stopSignal = 0;

extern "C" void OnInterrupt(int signal) {
    if (g_stopSignal == 0) {
        g_stopSignal = signal;
        return;
    }
    // Asked twice: no waiting for the request under way, but no half line
    // left behind either. Only async-signal-safe calls from here on.
    run::CutToCommittedLines();
    ::_exit(128 + signal);
}

// The longest sleep in FailurePause, and so roughly how late a stop request is noticed there.
constexpr auto kSlice = std::chrono::milliseconds(100);

}  // namespace

void CatchInterrupt() {
    // Forgets an earlier stop before the handlers are in place; otherwise the next first signal
    // would count as a second one.
    g_stopSignal = 0;
    struct sigaction action {};
    action.sa_handler = OnInterrupt;
    // Lets most interrupted system calls resume instead of failing with EINTR, so the first signal
    // does not break a read or write under way.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    // Each signal is held back while the other's handler runs, so the test and the store of
    // g_stopSignal are not split.
    sigaddset(&action.sa_mask, SIGINT);
    sigaddset(&action.sa_mask, SIGTERM);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

bool Interrupted() {
    return g_stopSignal != 0;
}

int InterruptSignal() {
    return g_stopSignal;
}

// Options and flags are kept by reference and must outlive this object. Whether each stream is a
// terminal is asked once, here.
TerminalFrontEnd::TerminalFrontEnd(const BatchOptions& options, run::RunFlags& flags,
                                   int failurePauseMs, std::string webSite, std::FILE* log,
                                   std::FILE* messages)
    : m_options(options),
      m_flags(flags),
      m_failurePauseMs(failurePauseMs),
      m_webSite(std::move(webSite)),
      m_log(log),
      m_messages(messages),
      m_logIsTerminal(::isatty(::fileno(log)) != 0),
      m_progressShown(::isatty(::fileno(messages)) != 0) {}

// Leaves the progress line cleared; the next update draws it again.
void TerminalFrontEnd::Say(std::string_view gbk) {
    ClearProgress();
    PrintLine(m_messages, m_progressShown, text::GbkToUtf8(gbk));
}

void TerminalFrontEnd::ShowError(std::string_view text) {
    Say(text);
}

void TerminalFrontEnd::ShowCompletion(std::string_view text) {
    Say(text);
}

// Starts no browser: the address is printed for the user to open.
void TerminalFrontEnd::OpenWebSite() {
    ClearProgress();
    std::fprintf(m_messages, "%s\n", m_webSite.c_str());
    std::fflush(m_messages);
}

void TerminalFrontEnd::LeaveRunningState() {
    ClearProgress();
}

void TerminalFrontEnd::ShowCurrentIsbn(std::string_view caption) {
    m_current = text::GbkToUtf8(caption);
    DrawProgress();
}

void TerminalFrontEnd::ShowCounters(std::string_view text) {
    m_counters = text;
    DrawProgress();
}

void TerminalFrontEnd::ShowAllowance(std::string_view text) {
    m_allowance = text::GbkToUtf8(text);
    DrawProgress();
}

// The run shows the final counters just before the rate, at every end of a
// run: also one that processed nothing and so has no rate.
void TerminalFrontEnd::ShowRate(std::string_view text) {
    // An empty rate leaves the counters alone, without the two separating spaces.
    Say(text.empty() ? m_counters : std::string(text) + "  " + m_counters);
}

// The log and the progress line may share one terminal, so the line is removed before the entry
// and drawn again below it.
void TerminalFrontEnd::AppendLogLine(std::string_view line) {
    ClearProgress();
    PrintLine(m_log, m_logIsTerminal, text::GbkToUtf8(line));
    DrawProgress();
}

// Returns to the first column, erases to the end of the line and writes no line end, so that the
// next call overwrites it. Nothing appears before the first ISBN is known.
void TerminalFrontEnd::DrawProgress() {
    if (!m_progressShown || m_current.empty()) {
        return;
    }
    // found/records/not found/total, then what is being asked for now.
    std::fprintf(m_messages, "\r\033[K%s  %s  %s", m_counters.c_str(), m_allowance.c_str(),
                 ShowControlsVisibly(m_current).c_str());
    // Without a line end, a line-buffered stream would hold the text back.
    std::fflush(m_messages);
    m_progressDrawn = true;
}

void TerminalFrontEnd::ClearProgress() {
    // Keeps escape codes out of a file or pipe, where no progress line is ever drawn.
    if (m_progressDrawn) {
        std::fprintf(m_messages, "\r\033[K");
        m_progressDrawn = false;
    }
}

void TerminalFrontEnd::ProcessMessages() {
    CollectStopRequest();
}

void TerminalFrontEnd::CollectStopRequest() {
    if (Interrupted()) {
        m_flags.stopRequested = true;
    }
}

// Ends when the time is up, a stop is requested or something else clears m_flags.waiting. The
// steady clock keeps changes of the system time from stretching or cutting the pause. A pause of
// 20000 ms takes up to about 200 slices.
void TerminalFrontEnd::FailurePause() {
    m_flags.waiting = true;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_failurePauseMs);
    while (m_flags.waiting) {
        ProcessMessages();
        // Tested before the deadline, so even a pause of 0 ms picks up a stop request, then ends
        // without sleeping.
        if (m_flags.stopRequested) {
            break;
        }
        if (std::chrono::steady_clock::now() >= end) {
            m_flags.waiting = false;
            break;
        }
        std::this_thread::sleep_for(kSlice);
    }
    // Also covers the exit on a stop request, which leaves the flag set.
    m_flags.waiting = false;
}

}  // namespace verode::batch
