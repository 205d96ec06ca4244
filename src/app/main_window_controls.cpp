// The window's controls: where they sit, what they show at start, the order
// the Tab key visits them in, and their colours.

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>

#include "app/elided_label.h"
#include "app/lb_button.h"
#include "app/link_label.h"
#include "app/log_list.h"
#include "app/main_window.h"
#include "verode/build_settings.h"

namespace verode::app {

namespace {

template <typename Widget>
Widget* Place(Widget* widget, const char* name, int left, int top, int width, int height) {
    widget->setObjectName(QString::fromLatin1(name));
    widget->setGeometry(left, top, width, height);
    return widget;
}

QLineEdit* ReadOnlyEdit(QWidget* parent) {
    auto* edit = new QLineEdit(parent);
    edit->setReadOnly(true);
    return edit;
}

const QString kCountersLegend = QStringLiteral("成功ISBN数/下载记录数/失败ISBN数/总ISBN数");
const QString kSiteHint = QStringLiteral("点击访问网站");

// Old-style windows draw a one-pixel line round edits and lists instead of a
// sunken bevel.
const QString kFlatBorder = QStringLiteral("border: 1px solid palette(shadow);");

constexpr QColor kNavy(0x00, 0x00, 0x80);

}  // namespace

void TVeRodeMain::CreateControls() {
    // Created in the order of their declaration, which is also their stacking
    // order: the progress bar lies over the login group and the log, and the
    // stop button over the start button.
    lbFileISBN =
        Place(new QLabel(QStringLiteral("输入ISBN文件"), this), "lbFileISBN", 16, 24, 72, 12);

    edISBN = Place(ReadOnlyEdit(this), "edISBN", 88, 18, 441, 18);
    edISBN->setToolTip(QStringLiteral("文本文件：每一行一条ISBN数据"));

    Label2 = Place(new QLabel(QStringLiteral("输出Marc文件"), this), "Label2", 16, 48, 72, 12);
    edMarc = Place(ReadOnlyEdit(this), "edMarc", 88, 42, 441, 18);

    grpLogin =
        Place(new QGroupBox(QStringLiteral("用户登录"), this), "grpLogin", 16, 104, 209, 169);
    Label3 = Place(new QLabel(QStringLiteral("用户代码"), grpLogin), "Label3", 24, 28, 48, 12);
    edCode = Place(new QLineEdit(grpLogin), "edCode", 72, 24, 121, 18);
    edCode->setMaxLength(16);
    Label4 = Place(new QLabel(QStringLiteral("用户密码"), grpLogin), "Label4", 24, 52, 48, 12);
    edPass = Place(new QLineEdit(grpLogin), "edPass", 72, 47, 121, 18);
    edPass->setMaxLength(16);
    edPass->setEchoMode(QLineEdit::Password);
    // An account name longer than the group is wide shows its start and its
    // end, which tell apart the departments of one library, around a "…".
    lbMess1 = Place(
        new ElidedLabel(QStringLiteral("用户没有登录、有效期已过或用"), grpLogin, Qt::ElideMiddle),
        "lbMess1", 24, 112, 168, 12);
    lbMess3 = Place(new QLabel(grpLogin), "lbMess3", 24, 144, 180, 12);
    ShowAccountNotice(AnonymousAllowanceLine());
    lbMess2 = Place(new QLabel(QStringLiteral("户购买的数据已经使用完毕，则"), grpLogin), "lbMess2",
                    24, 128, 168, 12);

    btDown = Place(new TLbButton(QStringLiteral("开始下载"), this), "btDown", 408, 109, 193, 23);
    btDown->setEnabled(false);
    btISBN = Place(new TLbButton(QStringLiteral("选择文件"), this), "btISBN", 529, 17, 72, 19);
    btLogin = Place(new TLbButton(QStringLiteral("登  录"), grpLogin), "btLogin", 24, 74, 169, 23);

    lstMarc = Place(new LogList(this), "lstMarc", 232, 136, 369, 137);
    lstMarc->setSortingEnabled(false);

    pBar = Place(new QProgressBar(this), "pBar", 16, 136, 585, 17);
    pBar->setRange(0, 100);
    pBar->setValue(0);
    pBar->setTextVisible(false);
    pBar->hide();

    // The counters reach left to the window's margin, so four counts of up
    // to 8 digits (99,999,999 lines) fit beside the legend; wider ones are
    // elided. The right edge stays against the legend.
    lbNum = Place(new ElidedLabel(QStringLiteral("0/0/0/0"), this), "lbNum", 16, 88, 210, 12);
    lbNum->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    lbNum->setToolTip(kCountersLegend);
    lbNum->hide();

    Label5 = Place(new QLabel(QStringLiteral("未中ISBN文件"), this), "Label5", 16, 72, 72, 12);
    edNone = Place(ReadOnlyEdit(this), "edNone", 88, 66, 441, 18);

    btStop = Place(new QPushButton(QStringLiteral("停止"), this), "btStop", 546, 109, 55, 23);
    btStop->setAutoDefault(true);
    btStop->hide();

    tmWait = new QTimer(this);
    tmWait->setObjectName(QStringLiteral("tmWait"));
    tmWait->setInterval(m_settings.failurePauseMs);

    lbNumN = Place(new QLabel(kCountersLegend, this), "lbNumN", 232, 88, 246, 12);
    lbNumN->hide();

    lbWww = Place(new LinkLabel(QString(), this), "lbWww", 16, 280, 120, 12);
    lbWww->setToolTip(kSiteHint);

    Label7 = Place(new QLabel(this), "Label7", 232, 280, 240, 12);

    btExit = Place(new TLbButton(QStringLiteral("退出"), this), "btExit", 544, 282, 57, 23);

    // Wide enough for the widest rate, "成功率：100.0%", with the right edge
    // under the format group's.
    lbLv = Place(new QLabel(QStringLiteral("成功率："), this), "lbLv", 516, 88, 84, 12);
    lbLv->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    lbLv->hide();

    Label8 = Place(new QLabel(QStringLiteral("加入群就可免费下载图书数据！"), this), "Label8", 232,
                   296, 168, 12);

    cbChong =
        Place(new QCheckBox(QStringLiteral("输入ISBN去重"), this), "cbChong", 232, 112, 89, 17);
    cbChong->setChecked(true);

    lbVer = Place(new LinkLabel(QString::fromUtf8(build::kVersion.data(),
                                                  static_cast<qsizetype>(build::kVersion.size())),
                                this),
                  "lbVer", 60, 296, 18, 12);
    lbVer->setToolTip(kSiteHint);
    Label9 = Place(new LinkLabel(QStringLiteral("版本：V"), this), "Label9", 16, 296, 42, 12);
    Label9->setToolTip(kSiteHint);

    GroupBox1 =
        Place(new QGroupBox(QStringLiteral("输出格式"), this), "GroupBox1", 536, 38, 65, 47);
    rbFormatISO =
        Place(new QRadioButton(QStringLiteral("*.ISO"), GroupBox1), "rbFormatISO", 8, 14, 49, 17);
    rbFormatTXT =
        Place(new QRadioButton(QStringLiteral("*.TXT"), GroupBox1), "rbFormatTXT", 8, 28, 49, 17);
    rbFormatTXT->setChecked(true);

    // An editable drop-down: its field shows the first database's name while
    // no entry is selected, and the run reads the selection, not the text.
    cbDatabase = Place(new QComboBox(this), "cbDatabase", 324, 110, 81, 20);
    cbDatabase->setEditable(true);
    cbDatabase->setInsertPolicy(QComboBox::NoInsert);
    cbDatabase->addItems({QStringLiteral("QMLib总库"), QStringLiteral("国图标准"),
                          QStringLiteral("CALIS标准"), QStringLiteral("CIP数据")});
    cbDatabase->setCurrentIndex(-1);
    cbDatabase->setEditText(QStringLiteral("QMLib总库"));

    cbCheck = Place(new QCheckBox(QStringLiteral("检查ISBN的校验位是否正确"), this), "cbCheck", 232,
                    88, 169, 17);
}

void TVeRodeMain::SetTabOrder() {
    QWidget* const chain[] = {edCode,  edPass,      btLogin,     btISBN,     btDown, edISBN,
                              edMarc,  lstMarc,     pBar,        edNone,     btStop, btExit,
                              cbChong, rbFormatISO, rbFormatTXT, cbDatabase, cbCheck};
    for (std::size_t i = 1; i < std::size(chain); ++i) {
        QWidget::setTabOrder(chain[i - 1], chain[i]);
    }
}

namespace {

// The classic desktop's 3D-light colour: a shade below the window face
// (#E3E3E3 against #F0F0F0 on the standard scheme). Qt's midlight is much
// darker, and fields in it read as disabled.
QColor ThreeDLight(const QPalette& colours) {
    return colours.color(QPalette::Active, QPalette::Window).darker(106);
}

}  // namespace

void TVeRodeMain::ApplyLook() {
    // Style sheets paint the fields' backgrounds themselves, so the colours go
    // into the sheets too. A disabled field keeps the desktop's disabled
    // look: the window face behind grey text, not navy on white.
    const QPalette& colours = palette();
    const QString navy = kNavy.name();
    const QString light3d = ThreeDLight(colours).name();
    const QString editSheet =
        QStringLiteral(
            "QLineEdit { %1 color: %2; } QLineEdit:read-only { background: %3; }"
            " QLineEdit:disabled { color: %4; background: %5; }")
            .arg(kFlatBorder, navy, light3d,
                 colours.color(QPalette::Disabled, QPalette::Text).name(),
                 colours.color(QPalette::Disabled, QPalette::Window).name());
    for (QLineEdit* edit : {edISBN, edMarc, edNone}) {
        edit->setStyleSheet(editSheet);
    }

    lstMarc->setStyleSheet(QStringLiteral("QListWidget { %1 color: %2; background: %3; }")
                               .arg(kFlatBorder, navy, light3d));

    cbDatabase->setStyleSheet(QStringLiteral("QComboBox { %1 }").arg(kFlatBorder));

    // The classic group frame: its line runs through the middle of the title,
    // so the controls' places inside the group match the classic layout.
    const QString groupSheet = QStringLiteral(
        "QGroupBox { border: 1px solid palette(mid); margin-top: 6px; }"
        " QGroupBox::title { subcontrol-origin: margin; left: 7px; padding: 0 1px; }");
    GroupBox1->setStyleSheet(groupSheet);
    // The login fields take their look from the group's sheet, not from
    // sheets of their own: a field's own sheet under a group's sheet loses
    // the window's font, and the password character, which the field reads
    // only when its style changes, would be missed. The password field masks
    // with "*" whatever the desktop's style prefers.
    grpLogin->setStyleSheet(groupSheet + QStringLiteral(" ") + editSheet +
                            QStringLiteral(" QLineEdit { lineedit-password-character: 42; }"));

    // The classic gap between box and caption; the desktop's wider gap would
    // clip the captions at their fixed widths.
    for (QAbstractButton* option :
         std::initializer_list<QAbstractButton*>{cbChong, cbCheck, rbFormatISO, rbFormatTXT}) {
        option->setStyleSheet(QStringLiteral("spacing: 3px;"));
    }

    for (LinkLabel* link : {lbWww, lbVer, Label9}) {
        QPalette colours = link->palette();
        colours.setColor(QPalette::WindowText, kNavy);
        link->setPalette(colours);
    }
}

}  // namespace verode::app
