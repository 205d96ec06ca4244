/*
 * Checks the main window at rest and in chosen states: the layout, captions, fonts, colours, tab
 * order, links and closing of its controls. One table of expected start values drives two of the
 * tests, first for exact properties and then for whether captions fit the window font. The
 * rendering tests grab widgets into images and judge them by counting dark or blue pixels, often
 * against a plain label drawn for comparison. Tests reach widgets by object name through the
 * fixture, and those that need other settings open a new window before looking any control up.
 * What the window asks of the desktop, such as opened addresses and message boxes, is read back
 * from the fixture's desktop object.
 */
#include <optional>

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOption>
#include <QTest>
#include <QTimer>

#include "window_fixture.h"

namespace verode::app::testing {
namespace {

// Gives every kind of control one comparable string, by trying casts in turn and returning from
// the first that matches. Derived classes are caught by their base, so a QCheckBox or QRadioButton
// goes through the QAbstractButton branch.
QString CaptionOf(const QWidget* widget) {
    if (auto* label = qobject_cast<const QLabel*>(widget)) {
        return label->text();
    }
    if (auto* edit = qobject_cast<const QLineEdit*>(widget)) {
        return edit->text();
    }
    if (auto* button = qobject_cast<const QAbstractButton*>(widget)) {
        return button->text();
    }
    if (auto* group = qobject_cast<const QGroupBox*>(widget)) {
        return group->title();
    }
    // For an editable combo box this is the text in its edit field, which may be set even though
    // no item is selected.
    if (auto* combo = qobject_cast<const QComboBox*>(widget)) {
        return combo->currentText();
    }
    if (auto* list = qobject_cast<const QListWidget*>(widget)) {
        // A filled list never yields an empty string, so a row that expects an empty caption fails
        // and shows the count: three items give "<3 lines>".
        return list->count() == 0 ? QString() : QStringLiteral("<%1 lines>").arg(list->count());
    }
    // Controls without a caption, such as the progress bar, end here and match the empty string in
    // their row.
    return {};
}

// One row of expected start values. The caption and the checked state are optional, and an absent
// value means the property is not compared. An empty caption string is different: it requires the
// control to be empty.
struct ControlCase {
    const char* name;
    const char* kind;
    const char* parent;
    std::optional<QString> caption;  // nothing for placeholders a run replaces
    bool visible;
    bool enabled;
    // Set only for check boxes and radio buttons; a value here makes the test require a
    // QAbstractButton.
    std::optional<bool> checked;
    // Relative to the parent, as QWidget::geometry reports it, so Label3 at (24, 28) is measured
    // from the corner of grpLogin and not from the window.
    QRect geometry;
    QString hint;
};

// Serves twice in the table: as the tooltip of lbNum and as the caption of lbNumN. The table
// copies these strings during static initialisation, which runs in order of definition, so both
// must stay above it.
const QString kCountersLegend = QStringLiteral("成功ISBN数/下载记录数/失败ISBN数/总ISBN数");
const QString kSiteHint = QStringLiteral("点击访问网站");

// The window as a cataloguer sees it before touching anything.
const ControlCase kStartState[] = {
    {"lbFileISBN",
     "QLabel",
     "VeRodeMain",
     QStringLiteral("输入ISBN文件"),
     true,
     true,
     {},
     {16, 24, 72, 12},
     {}},
    {"edISBN",
     "QLineEdit",
     "VeRodeMain",
     QString(),
     true,
     true,
     {},
     {88, 18, 441, 18},
     QStringLiteral("文本文件：每一行一条ISBN数据")},
    {"Label2",
     "QLabel",
     "VeRodeMain",
     QStringLiteral("输出Marc文件"),
     true,
     true,
     {},
     {16, 48, 72, 12},
     {}},
    {"edMarc", "QLineEdit", "VeRodeMain", QString(), true, true, {}, {88, 42, 441, 18}, {}},
    {"grpLogin",
     "QGroupBox",
     "VeRodeMain",
     QStringLiteral("用户登录"),
     true,
     true,
     {},
     {16, 104, 209, 169},
     {}},
    {"Label3",
     "QLabel",
     "grpLogin",
     QStringLiteral("用户代码"),
     true,
     true,
     {},
     {24, 28, 48, 12},
     {}},
    {"edCode", "QLineEdit", "grpLogin", QString(), true, true, {}, {72, 24, 121, 18}, {}},
    {"Label4",
     "QLabel",
     "grpLogin",
     QStringLiteral("用户密码"),
     true,
     true,
     {},
     {24, 52, 48, 12},
     {}},
    {"edPass", "QLineEdit", "grpLogin", QString(), true, true, {}, {72, 47, 121, 18}, {}},
    {"lbMess1",
     "QLabel",
     "grpLogin",
     QStringLiteral("用户没有登录、有效期已过或用"),
     true,
     true,
     {},
     {24, 112, 168, 12},
     {}},
    {"lbMess3",
     "QLabel",
     "grpLogin",
     QStringLiteral("每天最多只能下载20条图书数据。"),
     true,
     true,
     {},
     {24, 144, 180, 12},
     {}},
    {"lbMess2",
     "QLabel",
     "grpLogin",
     QStringLiteral("户购买的数据已经使用完毕，则"),
     true,
     true,
     {},
     {24, 128, 168, 12},
     {}},
    {"btDown",
     "verode::app::TLbButton",
     "VeRodeMain",
     QStringLiteral("开始下载"),
     true,
     false,
     {},
     {408, 109, 193, 23},
     {}},
    {"btISBN",
     "verode::app::TLbButton",
     "VeRodeMain",
     QStringLiteral("选择文件"),
     true,
     true,
     {},
     {529, 17, 72, 19},
     {}},
    {"btLogin",
     "verode::app::TLbButton",
     "grpLogin",
     QStringLiteral("登  录"),
     true,
     true,
     {},
     {24, 74, 169, 23},
     {}},
    {"lstMarc", "QListWidget", "VeRodeMain", QString(), true, true, {}, {232, 136, 369, 137}, {}},
    {"pBar", "QProgressBar", "VeRodeMain", QString(), false, true, {}, {16, 136, 585, 17}, {}},
    {"lbNum",
     "QLabel",
     "VeRodeMain",
     std::nullopt,
     false,
     true,
     {},
     {16, 88, 210, 12},
     kCountersLegend},
    {"Label5",
     "QLabel",
     "VeRodeMain",
     QStringLiteral("未中ISBN文件"),
     true,
     true,
     {},
     {16, 72, 72, 12},
     {}},
    {"edNone", "QLineEdit", "VeRodeMain", QString(), true, true, {}, {88, 66, 441, 18}, {}},
    {"btStop",
     "QPushButton",
     "VeRodeMain",
     QStringLiteral("停止"),
     false,
     true,
     {},
     {546, 109, 55, 23},
     {}},
    {"lbNumN", "QLabel", "VeRodeMain", kCountersLegend, false, true, {}, {232, 88, 246, 12}, {}},
    {"lbWww",
     "verode::app::LinkLabel",
     "VeRodeMain",
     QStringLiteral("网站：127.0.0.1:8931"),
     true,
     true,
     {},
     {16, 280, 120, 12},
     kSiteHint},
    {"Label7",
     "QLabel",
     "VeRodeMain",
     QStringLiteral("QQ群：12345678 电话：010-1234567"),
     true,
     true,
     {},
     {232, 280, 240, 12},
     {}},
    {"btExit",
     "verode::app::TLbButton",
     "VeRodeMain",
     QStringLiteral("退出"),
     true,
     true,
     {},
     {544, 282, 57, 23},
     {}},
    {"lbLv", "QLabel", "VeRodeMain", std::nullopt, false, true, {}, {516, 88, 84, 12}, {}},
    {"Label8",
     "QLabel",
     "VeRodeMain",
     QStringLiteral("加入群就可免费下载图书数据！"),
     true,
     true,
     {},
     {232, 296, 168, 12},
     {}},
    {"cbChong",
     "QCheckBox",
     "VeRodeMain",
     QStringLiteral("输入ISBN去重"),
     true,
     true,
     true,
     {232, 112, 89, 17},
     {}},
    {"lbVer",
     "verode::app::LinkLabel",
     "VeRodeMain",
     QStringLiteral("1.3"),
     true,
     true,
     {},
     {60, 296, 18, 12},
     kSiteHint},
    {"Label9",
     "verode::app::LinkLabel",
     "VeRodeMain",
     QStringLiteral("版本：V"),
     true,
     true,
     {},
     {16, 296, 42, 12},
     kSiteHint},
    {"GroupBox1",
     "QGroupBox",
     "VeRodeMain",
     QStringLiteral("输出格式"),
     true,
     true,
     {},
     {536, 38, 65, 47},
     {}},
    {"rbFormatISO",
     "QRadioButton",
     "GroupBox1",
     QStringLiteral("*.ISO"),
     true,
     true,
     false,
     {8, 14, 49, 17},
     {}},
    {"rbFormatTXT",
     "QRadioButton",
     "GroupBox1",
     QStringLiteral("*.TXT"),
     true,
     true,
     true,
     {8, 28, 49, 17},
     {}},
    {"cbDatabase",
     "QComboBox",
     "VeRodeMain",
     QStringLiteral("QMLib总库"),
     true,
     true,
     {},
     {324, 110, 81, 20},
     {}},
    {"cbCheck",
     "QCheckBox",
     "VeRodeMain",
     QStringLiteral("检查ISBN的校验位是否正确"),
     true,
     true,
     false,
     {232, 88, 169, 17},
     {}},
};

// Walks the table and compares each control with its row. The trace adds the control's name to any
// failure, and strings are compared as std::string so that a mismatch prints readable text.
TEST_F(WindowTest, EveryControlStartsAsTheCataloguerExpectsIt) {
    for (const ControlCase& c : kStartState) {
        SCOPED_TRACE(c.name);
        auto* widget = Control<QWidget>(c.name);
        // A missing control ends the whole test, not just this row, because the lines below
        // dereference the pointer.
        ASSERT_NE(widget, nullptr);
        // Compares by class name, including the namespace, and also accepts classes derived from
        // the named one.
        EXPECT_TRUE(widget->inherits(c.kind)) << widget->metaObject()->className();
        ASSERT_NE(widget->parentWidget(), nullptr);
        EXPECT_EQ(widget->parentWidget()->objectName().toStdString(), c.parent);
        if (c.caption) {
            EXPECT_EQ(CaptionOf(widget).toStdString(), c.caption->toStdString());
        }
        // A widget counts as visible only while all its ancestors are shown, and as enabled only
        // while they are enabled, so these two checks also depend on the window and the group
        // boxes.
        EXPECT_EQ(widget->isVisible(), c.visible);
        EXPECT_EQ(widget->isEnabled(), c.enabled);
        if (c.checked) {
            auto* button = qobject_cast<QAbstractButton*>(widget);
            ASSERT_NE(button, nullptr);
            EXPECT_EQ(button->isChecked(), *c.checked);
        }
        EXPECT_EQ(widget->geometry(), c.geometry);
        // Compared for every row, so a tooltip on a control whose row has none is a failure too.
        EXPECT_EQ(widget->toolTip().toStdString(), c.hint.toStdString());
    }
}

// Covers what the table has no column for: input limits, the combo box items, the progress range,
// alignment, cursors, the timer and the window's own state.
TEST_F(WindowTest, WindowAndControlDetailsAtStart) {
    EXPECT_EQ(window->windowTitle().toStdString(), "下载图书Marc数据");
    EXPECT_EQ(window->size(), QSize(616, 318));

    for (const char* name : {"edISBN", "edMarc", "edNone"}) {
        EXPECT_TRUE(Control<QLineEdit>(name)->isReadOnly()) << name;
    }
    for (const char* name : {"edCode", "edPass"}) {
        auto* edit = Control<QLineEdit>(name);
        EXPECT_FALSE(edit->isReadOnly()) << name;
        EXPECT_EQ(edit->maxLength(), 16) << name;
    }
    auto* password = Control<QLineEdit>("edPass");
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    // The style returns the mask as a character code. The widget is passed along because a style
    // may answer differently for each one.
    EXPECT_EQ(
        password->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, password),
        '*');

    auto* database = Control<QComboBox>("cbDatabase");
    EXPECT_TRUE(database->isEditable());
    // No item is selected although the table expects the first database as caption: that text
    // stands in the edit field alone. Code that read the index instead of the text would find no
    // choice here.
    EXPECT_EQ(database->currentIndex(), -1);
    const QStringList databases = {QStringLiteral("QMLib总库"), QStringLiteral("国图标准"),
                                   QStringLiteral("CALIS标准"), QStringLiteral("CIP数据")};
    // Must stop the test on a mismatch, since the loop uses the combo box's count to index the
    // expected list.
    ASSERT_EQ(database->count(), databases.size());
    for (int i = 0; i < database->count(); ++i) {
        EXPECT_EQ(database->itemText(i), databases[i]);
    }

    auto* progress = Control<QProgressBar>("pBar");
    EXPECT_EQ(progress->minimum(), 0);
    EXPECT_EQ(progress->maximum(), 100);
    EXPECT_EQ(progress->value(), 0);

    for (const char* name : {"lbNum", "lbLv"}) {
        // Tests the one flag, so the vertical alignment may be anything. Right alignment matters
        // later, where the last digits are expected at the right edge.
        EXPECT_TRUE(Control<QLabel>(name)->alignment() & Qt::AlignRight) << name;
    }
    for (const char* name : {"btDown", "btISBN", "btLogin", "btExit", "lbWww", "lbVer", "Label9"}) {
        EXPECT_EQ(Control<QWidget>(name)->cursor().shape(), Qt::PointingHandCursor) << name;
    }
    EXPECT_FALSE(Control<QListWidget>("lstMarc")->isSortingEnabled());

    // Found by object name among the window's children. It has to be idle at start, with its
    // interval already taken from the settings the window was opened with.
    auto* pauseTimer = window->findChild<QTimer*>(QStringLiteral("tmWait"));
    ASSERT_NE(pauseTimer, nullptr);
    EXPECT_FALSE(pauseTimer->isActive());
    EXPECT_EQ(pauseTimer->interval(), settings.failurePauseMs);

    EXPECT_FALSE(window->StopRequested());
    EXPECT_FALSE(window->Waiting());
    EXPECT_FALSE(window->Login().loggedIn);
    EXPECT_TRUE(window->Login().code.empty());
    EXPECT_TRUE(window->Login().password.empty());
}

// The fixed sizes were made for the Song face at 12 pixels; with another face
// the captions are clipped.
TEST_F(WindowTest, CaptionsFitTheirControlsInTheWindowFont) {
    // QFontInfo describes the font that was really matched, whereas QFont would only repeat what
    // was requested. This is what notices a substitute face.
    const QFontInfo font(window->font());
    EXPECT_EQ(font.pixelSize(), 12);
    // Full-width characters take 12 pixels and Latin letters 6: four times 12 plus four times 6
    // makes 72, exactly the width of lbFileISBN in the table.
    EXPECT_EQ(QFontMetrics(window->font()).horizontalAdvance(QStringLiteral("输入ISBN文件")), 72);

    // Hidden labels are measured as well. The legend in lbNumN comes to 246 pixels, which is its
    // full width, so one more character would fail here.
    for (const ControlCase& c : kStartState) {
        auto* label = qobject_cast<QLabel*>(Control<QWidget>(c.name));
        // Skips controls that are not labels and labels whose start text is only a placeholder.
        if (label == nullptr || !c.caption) {
            continue;
        }
        EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->width()) << c.name;
        EXPECT_LE(label->fontMetrics().height(), label->height()) << c.name;
    }

    // Names a button and the style element that covers its text area, which differs between check
    // boxes and radio buttons.
    struct Option {
        const char* name;
        QStyle::SubElement contents;
    };
    const Option options[] = {{"cbChong", QStyle::SE_CheckBoxContents},
                              {"cbCheck", QStyle::SE_CheckBoxContents},
                              {"rbFormatISO", QStyle::SE_RadioButtonContents},
                              {"rbFormatTXT", QStyle::SE_RadioButtonContents}};
    for (const Option& o : options) {
        auto* button = Control<QAbstractButton>(o.name);
        QStyleOptionButton style;
        style.initFrom(button);
        // initFrom copies only general widget state such as the rectangle, font metrics and
        // palette, so the text has to be set by hand.
        style.text = button->text();
        // The style's contents rectangle leaves out the indicator and its gap. Comparing with the
        // full button width would let a clipped caption pass.
        const QRect room = button->style()->subElementRect(o.contents, &style, button);
        EXPECT_LE(button->fontMetrics().horizontalAdvance(button->text()), room.width()) << o.name;
    }
}

// Dark pixels: the ink of black text on a light face.
int InkIn(const QImage& image, int fromColumn = 0) {
    // Counts pixels from fromColumn to the right edge. A start column at or past the width gives
    // 0; a negative one would read outside the image.
    int ink = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = fromColumn; x < image.width(); ++x) {
            ink += qGray(image.pixel(x, y)) < 128 ? 1 : 0;
        }
    }
    return ink;
}

// Tells whether a glyph touches the given column. Ink in column 0 is taken as a sign that the
// first character was cut by the label's left edge.
bool InkInColumn(const QImage& image, int x) {
    for (int y = 0; y < image.height(); ++y) {
        if (qGray(image.pixel(x, y)) < 128) {
            return true;
        }
    }
    return false;
}

// The text as a plain label beside `label` shows it in `width` pixels.
QImage PlainLabel(const QLabel* label, const QString& text, int width) {
    // A child of the same parent, so it inherits the same font and palette. Being on the stack, it
    // is destroyed on return and takes itself out of the parent; the returned image does not
    // depend on it.
    QLabel plain(text, label->parentWidget());
    plain.setAlignment(label->alignment());
    plain.setGeometry(label->x(), label->y(), width, label->height());
    plain.show();
    return plain.grab().toImage();
}

// The text as a label shows it when nothing limits its width.
QImage Unclipped(const QLabel* label, const QString& text) {
    // The 20 spare pixels keep margins and glyph overhang from clipping anything. A text of 210
    // pixels is drawn in a label of 230.
    return PlainLabel(label, text, label->fontMetrics().horizontalAdvance(text) + 20);
}

// The counters and the rate grow during a run; their widest values must show
// whole, their right edges staying where the legend and the format group end.
TEST_F(WindowTest, CountersAndRateShowTheirWidestValuesWhole) {
    struct Case {
        const char* name;
        QString widest;
        int rightEdge;
    };
    // QRect::right() is x + width - 1, so the table's geometry gives 516 + 84 - 1 = 599 for lbLv
    // and 16 + 210 - 1 = 225 for lbNum. The eight-digit counts have 35 characters of 6 pixels,
    // which is 210 and fills lbNum completely.
    const Case cases[] = {
        {"lbLv", QStringLiteral("成功率：100.0%"), 599},
        // Four counts of 8 digits: a list of up to 99,999,999 lines.
        {"lbNum", QStringLiteral("99999999/99999999/99999999/99999999"), 225},
        {"lbNum", QStringLiteral("1200/1500/300/1500"), 225},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.widest.toStdString());
        auto* label = Control<QLabel>(c.name);
        label->setText(c.widest);
        label->show();
        // Read after the text is set and the label shown, so a label that moved or grew to suit
        // its text is caught.
        EXPECT_EQ(label->geometry().right(), c.rightEdge);
        EXPECT_LE(label->fontMetrics().horizontalAdvance(c.widest), label->contentsRect().width());
        const QImage shot = label->grab().toImage();
        EXPECT_FALSE(InkInColumn(shot, 0)) << "the first character is cut";
        // Compares only the amount of ink, not its position, because the two images differ in
        // width. Fewer dark pixels than in the unclipped drawing mean that part of a glyph is
        // gone.
        EXPECT_EQ(InkIn(shot), InkIn(Unclipped(label, c.widest))) << "ink is missing";
    }
}

// Counts beyond that still leave no glyph cut and no silent loss: the start
// gives way to an ellipsis, and the last counts stay as they are.
TEST_F(WindowTest, CountersTooWideForTheirLabelShowThatTheyAreCut) {
    // 43 characters of 6 pixels need 258, well over the label's 210.
    const QString widest = QStringLiteral("2147483647/2147483647/2147483647/2147483647");
    auto* label = Control<QLabel>("lbNum");
    label->setText(widest);
    label->show();
    const QImage shot = label->grab().toImage();
    EXPECT_FALSE(InkInColumn(shot, 0));

    // The same text at the same width in an ordinary label, which is right-aligned too and so
    // loses its start without a mark. It serves as the opposite example for the start and as the
    // model for the end.
    const QImage clipped = PlainLabel(label, widest, label->width());
    EXPECT_NE(shot, clipped) << "the start is dropped without a sign";
    // "/2147483647/2147483647" of the last counts.
    const int tail =
        label->fontMetrics().horizontalAdvance(QStringLiteral("/2147483647/2147483647"));
    // The tail has 22 characters, or 132 pixels, so in a 210 pixel image the count begins at
    // column 78. Both texts end at the right edge, hence equal ink there means the last two counts
    // were left alone.
    EXPECT_EQ(InkIn(shot, shot.width() - tail), InkIn(clipped, clipped.width() - tail));
}

// True when some pixel is clearly blue rather than grey or black: navy text.
bool HasNavyInk(const QImage& image) {
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            // Blue must exceed both other channels by more than 40. Navy (0, 0, 128) passes;
            // greys, black and white have equal channels and cannot, and teal (0, 128, 128) fails
            // on green.
            if (c.blue() > c.red() + 40 && c.blue() > c.green() + 40) {
                return true;
            }
        }
    }
    return false;
}

// The read-only fields and the log are shaded a little below the window
// face, as the classic desktop's 3D-light colour is, not so dark that they
// read as disabled; the login fields, once disabled (after a login and during
// a run), look disabled: the face behind grey text.
TEST_F(WindowTest, FieldsAreShadedOrGreyedByTheirState) {
    // The window colour is the yardstick for all three looks, so the test follows the palette
    // instead of fixed shades.
    const QColor face = window->palette().color(QPalette::Window);
    for (const char* name : {"edISBN", "edMarc", "edNone", "edCode", "edPass"}) {
        // Gives each field some ink for the colour checks. Read-only fields accept this too, since
        // read-only stops the user and not setText. In edPass it appears as mask characters.
        Control<QLineEdit>(name)->setText(QStringLiteral("MMMM"));
    }
    Control<QListWidget>("lstMarc")->addItem(QStringLiteral("MMMM"));

    // Shaded means slightly darker than the window face with navy text, White means a white
    // background with navy text, and Disabled means the face colour itself without navy text.
    enum class Look { Shaded, White, Disabled };
    struct Case {
        const char* name;
        const char* state;
        Look look;
    };
    const Case cases[] = {
        {"edISBN", "", Look::Shaded},
        {"edMarc", "", Look::Shaded},
        {"edNone", "", Look::Shaded},
        {"lstMarc", "", Look::Shaded},
        {"edCode", "", Look::White},
        {"edPass", "", Look::White},
        {"edCode", "logged in", Look::Disabled},
        {"edPass", "logged in", Look::Disabled},
        {"edCode", "running", Look::Disabled},
        {"edPass", "running", Look::Disabled},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.state);
        auto* widget = Control<QWidget>(c.name);
        auto* group = Control<QWidget>("grpLogin");
        // The two states disable a field by different routes: "logged in" turns off the field
        // itself, "running" turns off the group box around it. Both must lead to the same look.
        widget->setEnabled(std::string_view(c.state) != "logged in");
        group->setEnabled(std::string_view(c.state) != "running");
        // The picture has to be taken before the next two lines enable everything again, which
        // gives the following case a clean start.
        const QImage shot = widget->grab().toImage();
        widget->setEnabled(true);
        group->setEnabled(true);

        // Inside the border, away from the text.
        const QColor background = shot.pixelColor(shot.width() - 6, shot.height() / 2);
        // Positive when the field is darker than the window. With a face of lightness 240, the
        // shaded range of 6 to 24 admits backgrounds from 234 down to 216.
        const int belowFace = face.lightness() - background.lightness();
        switch (c.look) {
            case Look::Shaded:
                EXPECT_GE(belowFace, 6) << background.name().toStdString();
                EXPECT_LE(belowFace, 24) << background.name().toStdString();
                EXPECT_TRUE(HasNavyInk(shot));
                break;
            case Look::White:
                EXPECT_EQ(background, QColor(Qt::white)) << background.name().toStdString();
                EXPECT_TRUE(HasNavyInk(shot));
                break;
            case Look::Disabled:
                EXPECT_EQ(background, face) << background.name().toStdString();
                EXPECT_FALSE(HasNavyInk(shot));
                break;
        }
    }
    for (const char* name : {"lbWww", "lbVer", "Label9"}) {
        EXPECT_TRUE(HasNavyInk(Control<QWidget>(name)->grab().toImage())) << name;
    }
    // The counterpart to the link labels above: an ordinary label must not register as navy, which
    // also shows that the colour test tells the two apart.
    EXPECT_FALSE(HasNavyInk(Control<QWidget>("lbFileISBN")->grab().toImage()));
}

// Presses Tab from start until the focus comes back to it, and returns the object names in the
// order visited, with start listed once. The window must be active and start able to take the
// focus; otherwise the walk begins wherever the focus happens to be, or returns nothing.
std::vector<std::string> TabWalk(QWidget* window, QWidget* start) {
    std::vector<std::string> visited;
    start->setFocus(Qt::TabFocusReason);
    // The bound ends the walk when the focus never returns to start, for example when it is stuck
    // on one control. The expected orders have 13 and 15 entries, so 40 leaves ample room.
    for (int i = 0; i < 40; ++i) {
        // Looked up anew on each pass, because the key press below moves the focus and must go to
        // the widget that holds it.
        QWidget* focused = QApplication::focusWidget();
        if (focused == nullptr) {
            break;
        }
        visited.push_back(focused->objectName().toStdString());
        QTest::keyClick(focused, Qt::Key_Tab);
        if (QApplication::focusWidget() == start) {
            break;
        }
    }
    (void)window;
    return visited;
}

// Walks the ring twice: once as the window opens, and once with btDown and btStop able to take
// part.
TEST_F(WindowTest, TabKeyVisitsTheControlsInOrder) {
    window->activateWindow();
    // Without an active window there is no focus widget, so the checks below would be meaningless;
    // the test stops here in that case.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    auto* code = Control<QWidget>("edCode");
    // The first control of the order has the focus when the window opens.
    EXPECT_EQ(QApplication::focusWidget(), code);

    // At start the start button is disabled and skipped; of the two format
    // buttons only the checked one takes the focus.
    EXPECT_EQ(TabWalk(window.get(), code),
              (std::vector<std::string>{"edCode", "edPass", "btLogin", "btISBN", "edISBN", "edMarc",
                                        "lstMarc", "edNone", "btExit", "cbChong", "rbFormatTXT",
                                        "cbDatabase", "cbCheck"}));

    // Prepares the answer to the file dialog before the click that asks for it. With a file
    // chosen, btDown is expected in the second walk, between btISBN and edISBN.
    desktop.chosenFile = QStringLiteral("/home/lib/isbn.txt");
    Click("btISBN");
    // Shown by hand, because hidden widgets are skipped by Tab and no run is started here.
    Control<QWidget>("btStop")->show();
    EXPECT_EQ(TabWalk(window.get(), code),
              (std::vector<std::string>{"edCode", "edPass", "btLogin", "btISBN", "btDown", "edISBN",
                                        "edMarc", "lstMarc", "edNone", "btStop", "btExit",
                                        "cbChong", "rbFormatTXT", "cbDatabase", "cbCheck"}));
}

TEST_F(WindowTest, SiteLabelsOpenTheServiceHostsSite) {
    struct Case {
        const char* what;
        const char* host;
        const char* caption;
        const char* address;
    };
    const Case cases[] = {
        {"plain host and port", "127.0.0.1:8931", "网站：127.0.0.1:8931", "http://127.0.0.1:8931"},
        {"host with its own scheme", "https://127.0.0.1:8443", "网站：https://127.0.0.1:8443",
         "https://127.0.0.1:8443"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Settings hosted = TestSettings();
        hosted.serviceHost = c.host;
        // Opens another window with this case's host, so controls must be looked up after this
        // call.
        OpenWindow(hosted);
        // Cleared for each case, so that the comparison below sees only its own three clicks.
        desktop.openedUrls.clear();

        auto* site = Control<QLabel>("lbWww");
        EXPECT_EQ(site->text().toStdString(), c.caption);
        // The first caption needs 120 pixels, the start width in the table. The second has eight
        // more Latin characters and needs 168, so the label has to grow with its text.
        EXPECT_GE(site->width(), site->fontMetrics().horizontalAdvance(site->text()));

        for (const char* name : {"lbWww", "lbVer", "Label9"}) {
            Click(name);
        }
        // Expects exactly three openings of the same address, one from each label; a missing or
        // doubled click handler changes the count.
        EXPECT_EQ(desktop.openedUrls, (std::vector<QString>(3, QString::fromLatin1(c.address))));
        EXPECT_TRUE(desktop.boxes.empty());
    }
}

// Closing hides the window but leaves the object alive, so its visibility can still be read. No
// message box may appear on the way out.
TEST_F(WindowTest, ExitButtonClosesTheWindow) {
    Click("btExit");
    EXPECT_FALSE(window->isVisible());
    EXPECT_TRUE(desktop.boxes.empty());
}

// What a new user sees: the window with this build's own settings.
TEST_F(WindowTest, ScreenshotAtStart) {
    // Replaces the window opened with test settings by one with the default settings, so the
    // picture shows those values.
    OpenWindow(DefaultSettings());
    const QImage shot = window->grab().toImage();
    // The grabbed image is measured in device pixels: a ratio of 2 gives 1232 by 636 for the same
    // window.
    ASSERT_EQ(shot.size(), QSize(616, 318) * shot.devicePixelRatio());
    // The macro must expand to a string literal to be joined with the file name. The directory has
    // to exist beforehand, since saving does not create it and would return false.
    const QString path = QStringLiteral(VERODE_SCREENSHOT_DIR "/window.png");
    EXPECT_TRUE(shot.save(path, "PNG")) << path.toStdString();
}

}  // namespace
}  // namespace verode::app::testing
