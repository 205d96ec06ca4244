#pragma once

// The tool's one window. Its controls carry their classic names (`edISBN`,
// `btDown`, ...) both as members and as Qt object names, so the handlers and
// the tests find them the same way.
//
// The record builder's working lists and the subfield order table are not
// hidden list boxes of this window: they live in the marc library, which owns
// them (verode::marc::RecordBuilder).

#include <chrono>
#include <memory>

#include <QPointer>
#include <QWidget>

#include "app/desktop.h"
#include "marc/record_builder.h"
#include "net/page_fetch.h"
#include "run/run_front_end.h"
#include "run/run_state.h"
#include "settings/settings.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QProgressBar;
class QPushButton;
class QRadioButton;
class QTimer;

namespace verode::app {

class ElidedLabel;
class FramePacer;
class LinkLabel;
class LogList;
class TLbButton;

// The window is also the download run's front end: the run reads the
// options from its controls and shows its progress in them.
class TVeRodeMain : public QWidget, private run::RunFrontEnd {
    Q_OBJECT

public:
    // `desktop` must outlive the window. `clock` dates the records built from
    // OPAC pages and the times in the log.
    TVeRodeMain(const Settings& settings, Desktop& desktop, QWidget* parent = nullptr,
                marc::Clock clock = marc::SystemLocalTime);
    ~TVeRodeMain() override;

    // Waits after a failed request until the pause timer fires or a stop is
    // requested, keeping the window served in short slices meanwhile.
    void DoFailurePause();

    // Opens the tool's web site in the desktop's browser.
    void OpenWebSite() override;

    // The run flags. A stop is requested by the stop button and by a service
    // that refuses further downloads; a run clears it when it starts.
    bool StopRequested() const { return m_flags.stopRequested; }
    void SetStopRequested(bool requested) { m_flags.stopRequested = requested; }
    bool Waiting() const { return m_flags.waiting; }

    // Who is logged in; the login fills it, the run reads it and lowers the
    // remaining allowance.
    const run::LoginState& Login() const { return m_login; }

    static constexpr std::chrono::milliseconds kPauseSlice{100};

protected:
    // Closing during a run asks first, like the stop button; the window then
    // closes once the run has ended normally.
    void closeEvent(QCloseEvent* event) override;

private slots:
    void btLoginClick();
    void btISBNClick();
    void btDownClick();
    void btStopClick();
    void tmWaitTimer();
    void btExitClick();
    void lbWwwClick();
    void rbFormatISOClick();

private:
    void CreateControls();
    void SetTabOrder();
    void ApplyLook();
    void ConnectHandlers();
    void FormCreate();

    BoxAnswer ShowBox(const QString& text, BoxButtons buttons, BoxIcon icon,
                      BoxAnswer defaultButton);
    void ShowErrorBox(const QString& text);
    bool ConfirmStop();

    void LogOut();
    void LogIn();
    // What a user who is not logged in may download a day, as the service
    // was configured to grant it.
    QString AnonymousAllowanceLine() const;
    void ShowAccountNotice(const QString& notice);

    // The download run's view of the window.
    bool DuplicateOption() override;
    bool CheckDigitOption() override;
    int DatabaseNumber() override;
    void ShowError(std::string_view text) override;
    void ShowCompletion(std::string_view text) override;
    void EnterRunningState() override;
    void LeaveRunningState() override;
    void ShowCurrentIsbn(std::string_view caption) override;
    void ShowCounters(std::string_view text) override;
    void ShowProgress(int position) override;
    void ShowAllowance(std::string_view text) override;
    void ShowRate(std::string_view text) override;
    void AppendLogLine(std::string_view line) override;
    void RemoveFirstLogLine() override;
    void SelectLastLogLine() override;
    void ProcessMessages() override;
    void FailurePause() override;

    Settings m_settings;
    Desktop& m_desktop;
    marc::Clock m_clock;
    // Heard by the fetcher, so that a login can name a certificate it refused.
    std::shared_ptr<net::FetchTrouble> m_trouble = std::make_shared<net::FetchTrouble>();
    net::PageFetcher m_fetcher;

    run::RunFlags m_flags;
    run::LoginState m_login;
    bool m_running = false;
    bool m_closeAfterRun = false;
    // Where the focus was when the run started.
    QPointer<QWidget> m_focusBeforeRun;
    // Paints the window once a frame while a run changes it.
    std::unique_ptr<FramePacer> m_pacer;

    QLabel* lbFileISBN = nullptr;
    QLineEdit* edISBN = nullptr;
    QLabel* Label2 = nullptr;
    QLineEdit* edMarc = nullptr;
    QGroupBox* grpLogin = nullptr;
    QLabel* Label3 = nullptr;
    QLineEdit* edCode = nullptr;
    QLabel* Label4 = nullptr;
    QLineEdit* edPass = nullptr;
    QLabel* lbMess1 = nullptr;
    QLabel* lbMess3 = nullptr;
    QLabel* lbMess2 = nullptr;
    TLbButton* btDown = nullptr;
    TLbButton* btISBN = nullptr;
    TLbButton* btLogin = nullptr;
    LogList* lstMarc = nullptr;
    QProgressBar* pBar = nullptr;
    ElidedLabel* lbNum = nullptr;
    QLabel* Label5 = nullptr;
    QLineEdit* edNone = nullptr;
    QPushButton* btStop = nullptr;
    QTimer* tmWait = nullptr;
    QLabel* lbNumN = nullptr;
    LinkLabel* lbWww = nullptr;
    QLabel* Label7 = nullptr;
    TLbButton* btExit = nullptr;
    QLabel* lbLv = nullptr;
    QLabel* Label8 = nullptr;
    QCheckBox* cbChong = nullptr;
    LinkLabel* lbVer = nullptr;
    LinkLabel* Label9 = nullptr;
    QGroupBox* GroupBox1 = nullptr;
    QRadioButton* rbFormatISO = nullptr;
    QRadioButton* rbFormatTXT = nullptr;
    QComboBox* cbDatabase = nullptr;
    QCheckBox* cbCheck = nullptr;
};

}  // namespace verode::app
