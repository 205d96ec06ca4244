/*
 * Checks a painted button and a clickable label by their effects: colours read back from a grabbed
 * image, and clicks counted by a signal spy. Colours are sorted into four broad classes, so a
 * slightly different shade does not fail a test. The caption's position is found by scanning for
 * dark pixels. Events go straight to the widgets, so the button is tested without being shown,
 * while the label is shown and exposed first.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

#include <QEnterEvent>
#include <QFont>
#include <QImage>
#include <QSignalSpy>
#include <QTest>

#include "app/lb_button.h"
#include "app/link_label.h"

namespace verode::app {
namespace {

enum class Face { Green, SkyBlue, Yellow, Grey };

// The names are what the test compares, so a failure prints words instead of enum numbers.
const char* NameOf(Face face) {
    switch (face) {
        case Face::Green:
            return "green";
        case Face::SkyBlue:
            return "sky-blue";
        case Face::Yellow:
            return "yellow";
        case Face::Grey:
            break;
    }
    return "grey";
}

// Saturation is checked first, because a nearly grey pixel has no meaningful hue. The rest goes by
// hue in degrees: 60 is yellow, 120 green, 200 sky blue. A hue outside the three ranges, such as
// 165, counts as grey too.
Face Classify(const QColor& colour) {
    if (colour.hsvSaturation() < 40) {
        return Face::Grey;
    }
    const int hue = colour.hsvHue();
    if (hue >= 40 && hue < 75) {
        return Face::Yellow;
    }
    if (hue >= 75 && hue < 160) {
        return Face::Green;
    }
    if (hue >= 170 && hue < 230) {
        return Face::SkyBlue;
    }
    return Face::Grey;
}

// Sends the enter or leave event directly, so the result does not depend on where the real pointer
// is. sendEvent delivers it before returning.
void Hover(QWidget* widget, bool inside) {
    if (inside) {
        QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
        QCoreApplication::sendEvent(widget, &enter);
    } else {
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(widget, &leave);
    }
}

TEST(TLbButtonTest, FaceFollowsTheMouseAndThePress) {
    struct Case {
        const char* what;
        // The lambdas in the table capture nothing, so they convert to this plain function
        // pointer.
        void (*act)(TLbButton&);
        Face face;
    };
    const Case cases[] = {
        {"at rest", [](TLbButton&) {}, Face::Green},
        {"mouse over it", [](TLbButton& b) { Hover(&b, true); }, Face::SkyBlue},
        {"held down", [](TLbButton& b) { b.setDown(true); }, Face::Yellow},
        {"held down under the mouse",
         [](TLbButton& b) {
             Hover(&b, true);
             b.setDown(true);
         },
         Face::Yellow},
        {"mouse gone again",
         [](TLbButton& b) {
             Hover(&b, true);
             Hover(&b, false);
         },
         Face::Green},
        {"disabled", [](TLbButton& b) { b.setEnabled(false); }, Face::Grey},
        {"disabled under the mouse, then enabled",
         [](TLbButton& b) {
             Hover(&b, true);
             b.setEnabled(false);
             b.setEnabled(true);
         },
         Face::Green},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new button for each case keeps hover and press states from carrying over.
        TLbButton button(QStringLiteral("退出"));
        button.resize(80, 24);
        c.act(button);
        // Left of the centred caption, half-way down.
        const QColor face = button.grab().toImage().pixelColor(6, 12);
        EXPECT_STREQ(NameOf(Classify(face)), NameOf(c.face)) << face.name().toStdString();
        EXPECT_EQ(button.cursor().shape(), Qt::PointingHandCursor);
    }
}

TEST(TLbButtonTest, EnterAndReturnPressAFocusedButton) {
    // Qt reports the main Return key and the keypad's Enter as different keys, so both are tried.
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Enter}) {
        TLbButton button(QStringLiteral("登  录"));
        QSignalSpy clicked(&button, &QPushButton::clicked);
        QTest::keyClick(&button, key);
        EXPECT_EQ(clicked.count(), 1) << key;
    }
}

// Columns of `image` that hold caption pixels: darker than any face colour.
std::pair<int, int> CaptionColumns(const QImage& image) {
    // Starts as an empty range: with no dark pixel the result is {width, -1}, which the caller's
    // ASSERT_LT on the centred caption rejects.
    int first = image.width();
    int last = -1;
    for (int x = 0; x < image.width(); ++x) {
        // Skips three rows at the top and bottom, so dark pixels along those edges cannot widen
        // the range.
        for (int y = 3; y < image.height() - 3; ++y) {
            if (image.pixelColor(x, y).lightness() < 80) {
                first = std::min(first, x);
                last = std::max(last, x);
            }
        }
    }
    return {first, last};
}

TEST(TLbButtonTest, ACaptionAlignedRightStaysInTheRightPart) {
    // The run's widened start button: its left part lies under other
    // controls, so the current ISBN must be shown in the right part.
    TLbButton button(QStringLiteral("下载：9787020022205"));
    QFont windowFont(QStringLiteral("AR PL UMing CN"));
    // A size in pixels keeps the caption's width independent of the screen's resolution.
    windowFont.setPixelSize(12);
    button.setFont(windowFont);
    button.resize(313, 23);
    const auto centred = CaptionColumns(button.grab().toImage());
    button.SetCaptionAlignment(Qt::AlignRight | Qt::AlignVCenter);
    const auto right = CaptionColumns(button.grab().toImage());
    ASSERT_LT(centred.first, centred.second);
    // The options end at column 313 - 137 = 176. The centred caption must start left of it, or the
    // check on the aligned one would prove nothing.
    EXPECT_LT(centred.first, 313 - 137) << "centred, the caption starts under the options";
    EXPECT_GE(right.first, 313 - 137) << "the caption starts where the options end";
    EXPECT_LT(right.second, 313);
}

TEST(LinkLabelTest, ClicksOnlyWhenPressedAndReleasedOverIt) {
    struct Case {
        const char* what;
        Qt::MouseButton button;
        QPoint release;
        int clicks;
    };
    const Case cases[] = {
        {"left click inside", Qt::LeftButton, {10, 5}, 1},
        {"released outside", Qt::LeftButton, {300, 5}, 0},
        {"right click", Qt::RightButton, {10, 5}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LinkLabel link(QStringLiteral("网站：127.0.0.1"));
        link.resize(120, 12);
        link.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&link));
        QSignalSpy clicked(&link, &LinkLabel::clicked);

        // The press lands inside the 120 by 12 label in each case; a release at x = 300 is past
        // its right edge and must not click.
        QTest::mousePress(&link, c.button, Qt::NoModifier, QPoint(10, 5));
        QTest::mouseRelease(&link, c.button, Qt::NoModifier, c.release);

        EXPECT_EQ(clicked.count(), c.clicks);
        EXPECT_EQ(link.cursor().shape(), Qt::PointingHandCursor);
    }
}

}  // namespace
}  // namespace verode::app
