#include <gtest/gtest.h>

#include <QEnterEvent>
#include <QImage>
#include <QSignalSpy>
#include <QTest>

#include "app/lb_button.h"
#include "app/link_label.h"

namespace verode::app {
namespace {

enum class Face { Green, SkyBlue, Yellow, Grey };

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
        TLbButton button(QStringLiteral("退出"));
        button.resize(80, 24);
        c.act(button);
        // Left of the centred caption, half-way down.
        const QColor face = button.grab().toImage().pixelColor(6, 12);
        EXPECT_STREQ(NameOf(Classify(face)), NameOf(c.face)) << face.name().toStdString();
        EXPECT_EQ(button.cursor().shape(), Qt::PointingHandCursor);
    }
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

        QTest::mousePress(&link, c.button, Qt::NoModifier, QPoint(10, 5));
        QTest::mouseRelease(&link, c.button, Qt::NoModifier, c.release);

        EXPECT_EQ(clicked.count(), c.clicks);
        EXPECT_EQ(link.cursor().shape(), Qt::PointingHandCursor);
    }
}

}  // namespace
}  // namespace verode::app
