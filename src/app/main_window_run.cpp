// The download run as the window shows it: the start button hands the run
// the window as its front end, and these methods turn the run's outcomes into
// the controls' states.

#include <algorithm>
#include <chrono>

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>

#include "app/elided_label.h"
#include "app/frame_pacer.h"
#include "app/gbk_text.h"
#include "app/lb_button.h"
#include "app/link_label.h"
#include "app/log_list.h"
#include "app/main_window.h"
#include "run/download_run.h"

namespace verode::app {

namespace {

std::string ToNativePath(const QString& shown) {
    return shown.toUtf8().toStdString();
}

const QString kStartCaption = QStringLiteral("开始下载");

// A run shows at most this many pictures a second, even on a faster screen:
// a log that scrolls by faster than anyone reads looks no different at more,
// and every picture is time taken from the run.
constexpr std::chrono::milliseconds kShortestRunFrame{1000 / 30};

}  // namespace

void TVeRodeMain::btDownClick() {
    run::RunServices services =
        run::MakeRunServices(m_settings, m_fetcher, m_clock, ToGbk(lbVer->text()));

    // The run works under the names the three edits show as it starts; a
    // format switched during the run changes only what the next run writes.
    const run::RunFiles files{ToNativePath(edISBN->text()), ToNativePath(edMarc->text()),
                              ToNativePath(edNone->text())};
    run::DownloadRun download(*this, std::move(services), m_login, m_flags);
    download.Execute(files);

    if (m_closeAfterRun) {
        m_closeAfterRun = false;
        close();
    }
}

bool TVeRodeMain::DuplicateOption() {
    return cbChong->isChecked();
}

bool TVeRodeMain::CheckDigitOption() {
    return cbCheck->isChecked();
}

int TVeRodeMain::DatabaseNumber() {
    // While the box only shows its first entry's name, none is chosen: 0.
    return cbDatabase->currentIndex() + 1;
}

void TVeRodeMain::ShowError(std::string_view text) {
    ShowErrorBox(FromGbk(text));
}

void TVeRodeMain::ShowCompletion(std::string_view text) {
    ShowBox(FromGbk(text), BoxButtons::Ok, BoxIcon::None, BoxAnswer::Ok);
}

void TVeRodeMain::EnterRunningState() {
    m_running = true;
    pBar->setValue(0);
    pBar->show();
    lbNum->clear();
    lbNum->show();
    lbNumN->show();
    cbCheck->hide();
    lbLv->clear();
    lbLv->hide();
    btStop->show();
    btStop->setEnabled(true);
    // Disabling the focused control would pass the focus down the tab chain
    // to the file name, which then shows selected for the whole run and
    // after it. The stop button takes it instead, and gives it back.
    m_focusBeforeRun = focusWidget();
    if (m_focusBeforeRun == btDown || m_focusBeforeRun == btISBN || m_focusBeforeRun == btExit ||
        m_focusBeforeRun == cbChong || grpLogin->isAncestorOf(m_focusBeforeRun)) {
        btStop->setFocus(Qt::OtherFocusReason);
    }
    btDown->setEnabled(false);
    grpLogin->setEnabled(false);
    btISBN->setEnabled(false);
    lstMarc->clear();
    if (const auto frame = m_desktop.FrameInterval(this); frame.count() > 0) {
        lstMarc->HoldChanges(true);
        m_pacer = std::make_unique<FramePacer>(this, std::max(frame, kShortestRunFrame),
                                               [this] { lstMarc->ApplyHeldChanges(); });
    }
    btExit->setEnabled(false);
    cbChong->setEnabled(false);
    // Widened to reach the stop button; the options it lies over stay on top
    // and usable, so the current ISBN is shown in the part left in view.
    btDown->setGeometry(232, btDown->y(), 313, btDown->height());
    btDown->SetCaptionAlignment(Qt::AlignRight | Qt::AlignVCenter);
}

void TVeRodeMain::LeaveRunningState() {
    lstMarc->HoldChanges(false);
    pBar->hide();
    lbNumN->hide();
    cbCheck->show();
    btDown->setText(kStartCaption);
    btDown->SetCaptionAlignment(Qt::AlignCenter);
    btDown->setEnabled(true);
    grpLogin->setEnabled(true);
    btISBN->setEnabled(true);
    btExit->setEnabled(true);
    cbChong->setEnabled(true);
    // Back where it was, unless the user moved it during the run.
    const QWidget* focused = focusWidget();
    if (m_focusBeforeRun != nullptr &&
        (focused == btStop || focused == this || focused == nullptr)) {
        m_focusBeforeRun->setFocus(Qt::OtherFocusReason);
    }
    btStop->hide();
    btDown->setGeometry(408, btDown->y(), 193, btDown->height());
    m_pacer.reset();
    m_running = false;
}

void TVeRodeMain::ShowCurrentIsbn(std::string_view caption) {
    btDown->setText(FromGbk(caption));
}

void TVeRodeMain::ShowCounters(std::string_view text) {
    lbNum->setText(FromGbk(text));
}

void TVeRodeMain::ShowProgress(int position) {
    // The bar lies across the login group and the log. Its own immediate
    // repaint on a new value reaches only the part over the log, and costs a
    // paint of its own at every step; instead the whole area it covers is
    // painted afresh, in stacking order, at the next pump.
    pBar->setUpdatesEnabled(false);
    pBar->setValue(position);
    pBar->setUpdatesEnabled(true);
    update(pBar->geometry());
}

void TVeRodeMain::ShowAllowance(std::string_view text) {
    lbMess2->setText(FromGbk(text));
}

void TVeRodeMain::ShowRate(std::string_view text) {
    lbLv->setText(FromGbk(text));
    lbLv->setVisible(!text.empty());
}

void TVeRodeMain::AppendLogLine(std::string_view line) {
    lstMarc->AppendLine(FromGbk(line));
}

void TVeRodeMain::RemoveFirstLogLine() {
    lstMarc->RemoveFirstLine();
}

void TVeRodeMain::SelectLastLogLine() {
    lstMarc->SelectLastLine();
}

void TVeRodeMain::ProcessMessages() {
    m_desktop.ProcessEvents();
}

void TVeRodeMain::FailurePause() {
    DoFailurePause();
}

}  // namespace verode::app
