#include "app/main_window.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFont>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTimer>

#include "app/frame_pacer.h"
#include "app/lb_button.h"
#include "app/link_label.h"
#include "net/web_address.h"
#include "run/output_names.h"
#include "text/codepage.h"

namespace verode::app {

namespace {

const QString kBoxCaption = QStringLiteral("提示信息");

// The window's font is the classic Song face at 12 pixels; its metrics decide
// whether the captions fit the fixed control sizes. AR PL UMing has the same
// advance widths where the Windows face is missing.
QFont WindowFont() {
    QFont font;
    font.setFamilies(
        {QStringLiteral("宋体"), QStringLiteral("SimSun"), QStringLiteral("AR PL UMing CN")});
    font.setPixelSize(12);
    return font;
}

QString FromUtf8(const std::string& utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

// The web site lives on the catalogue service's own host.
std::string SiteAddress(std::string_view serviceHost) {
    return net::WebRootAddress(serviceHost);
}

// As the web-site label shows it: a plain address without its "http://".
std::string SiteAddressForDisplay(std::string_view serviceHost) {
    constexpr std::string_view kPlainScheme = "http://";
    std::string address = SiteAddress(serviceHost);
    if (address.starts_with(kPlainScheme)) {
        address.erase(0, kPlainScheme.size());
    }
    return address;
}

std::string ToUtf8(const QString& text) {
    return text.toUtf8().toStdString();
}

// Labels whose text comes from the settings grow to show all of it, as the
// fixed width was made for the default text.
void WidenToFit(QLabel* label) {
    const int needed = label->fontMetrics().horizontalAdvance(label->text());
    if (needed > label->width()) {
        label->resize(needed, label->height());
    }
}

}  // namespace

TVeRodeMain::TVeRodeMain(const Settings& settings, Desktop& desktop, QWidget* parent,
                         marc::Clock clock)
    : QWidget(parent),
      m_settings(settings),
      m_desktop(desktop),
      m_clock(std::move(clock)),
      m_fetcher(net::MakePageFetcher(settings, m_trouble)) {
    setObjectName(QStringLiteral("VeRodeMain"));
    setWindowTitle(QStringLiteral("下载图书Marc数据"));
    setFont(WindowFont());
    resize(616, 318);

    CreateControls();
    SetTabOrder();
    ApplyLook();
    ConnectHandlers();

    if (const QScreen* display = screen()) {
        move(display->availableGeometry().center() - rect().center());
    }

    FormCreate();
}

TVeRodeMain::~TVeRodeMain() = default;

void TVeRodeMain::ConnectHandlers() {
    connect(btLogin, &QPushButton::clicked, this, &TVeRodeMain::btLoginClick);
    // Enter after the password logs in, as a click on the login button would.
    connect(edPass, &QLineEdit::returnPressed, this, [this] {
        if (btLogin->isEnabled()) {
            btLogin->click();
        }
    });
    connect(btISBN, &QPushButton::clicked, this, &TVeRodeMain::btISBNClick);
    connect(btDown, &QPushButton::clicked, this, &TVeRodeMain::btDownClick);
    connect(btStop, &QPushButton::clicked, this, &TVeRodeMain::btStopClick);
    connect(tmWait, &QTimer::timeout, this, &TVeRodeMain::tmWaitTimer);
    connect(btExit, &QPushButton::clicked, this, &TVeRodeMain::btExitClick);
    for (LinkLabel* link : {lbWww, lbVer, Label9}) {
        connect(link, &LinkLabel::clicked, this, &TVeRodeMain::lbWwwClick);
    }
    // Keyboard moves between the two buttons change the format just as clicks.
    // Only the checked button is a tab stop, as in a classic radio group.
    for (QRadioButton* format : {rbFormatISO, rbFormatTXT}) {
        format->setFocusPolicy(format->isChecked() ? Qt::StrongFocus : Qt::ClickFocus);
        connect(format, &QRadioButton::toggled, this, [this, format](bool checked) {
            format->setFocusPolicy(checked ? Qt::StrongFocus : Qt::ClickFocus);
            if (checked) {
                rbFormatISOClick();
            }
        });
    }
}

void TVeRodeMain::FormCreate() {
    lbWww->setText(QStringLiteral("网站：") +
                   FromUtf8(SiteAddressForDisplay(m_settings.serviceHost)));
    WidenToFit(lbWww);
    Label7->setText(FromUtf8(text::GbkToUtf8(m_settings.contactLine)));
    WidenToFit(Label7);
}

BoxAnswer TVeRodeMain::ShowBox(const QString& text, BoxButtons buttons, BoxIcon icon,
                               BoxAnswer defaultButton) {
    return m_desktop.ShowMessageBox(this, {kBoxCaption, text, buttons, icon, defaultButton});
}

void TVeRodeMain::ShowErrorBox(const QString& text) {
    ShowBox(text, BoxButtons::Ok, BoxIcon::Error, BoxAnswer::Ok);
}

void TVeRodeMain::btISBNClick() {
    const QString chosen = m_desktop.ChooseOpenFile(this);
    if (chosen.isEmpty()) {
        return;
    }
    const std::string base = run::BaseNameOf(ToUtf8(chosen));
    edISBN->setText(chosen);
    edMarc->setText(FromUtf8(run::RecordsFileName(base, rbFormatISO->isChecked())));
    edNone->setText(FromUtf8(run::NotFoundFileName(base)));
    // The file is looked for only when a run starts.
    btDown->setEnabled(true);
}

void TVeRodeMain::rbFormatISOClick() {
    edMarc->setText(
        FromUtf8(run::SwitchRecordsExtension(ToUtf8(edMarc->text()), rbFormatISO->isChecked())));
}

void TVeRodeMain::lbWwwClick() {
    OpenWebSite();
}

void TVeRodeMain::OpenWebSite() {
    m_desktop.OpenUrl(FromUtf8(SiteAddress(m_settings.serviceHost)));
}

void TVeRodeMain::btExitClick() {
    close();
}

bool TVeRodeMain::ConfirmStop() {
    const BoxAnswer answer = ShowBox(QStringLiteral("你确认要终止吗？"), BoxButtons::YesNo,
                                     BoxIcon::Warning, BoxAnswer::No);
    if (answer == BoxAnswer::Yes) {
        m_flags.stopRequested = true;
        // The window holds the focus until the run ends and gives it back;
        // passed down the tab chain it would land on an option.
        if (btStop->hasFocus()) {
            setFocus(Qt::OtherFocusReason);
        }
        btStop->setEnabled(false);
    }
    return answer == BoxAnswer::Yes;
}

void TVeRodeMain::btStopClick() {
    ConfirmStop();
}

void TVeRodeMain::closeEvent(QCloseEvent* event) {
    if (!m_running) {
        event->accept();
        return;
    }
    event->ignore();
    if (m_closeAfterRun || ConfirmStop()) {
        m_closeAfterRun = true;
    }
}

void TVeRodeMain::tmWaitTimer() {
    m_flags.waiting = false;
}

void TVeRodeMain::DoFailurePause() {
    m_flags.waiting = true;
    tmWait->start();
    // Both flags are read before every slice: a stop already requested ends
    // the pause before anything is delivered.
    while (m_flags.waiting && !m_flags.stopRequested) {
        m_desktop.ProcessEvents();
        m_desktop.Sleep(kPauseSlice);
    }
    tmWait->stop();
}

}  // namespace verode::app
