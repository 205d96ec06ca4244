#include "app/lb_button.h"

#include <QEnterEvent>
#include <QLinearGradient>
#include <QPainter>
#include <QStyleOptionFocusRect>

namespace verode::app {

namespace {

constexpr QColor kFaceColor(0x66, 0xcc, 0x66);
constexpr QColor kHotColor(0x87, 0xce, 0xeb);
constexpr QColor kPressedColor(0xff, 0xe6, 0x33);

// Margin between a caption not centred and the button's edge.
constexpr int kCaptionMargin = 6;

}  // namespace

TLbButton::TLbButton(const QString& caption, QWidget* parent) : QPushButton(caption, parent) {
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover);
    // Enter presses the focused button, as on the forms this window's users
    // know; a push button outside a dialog takes only Space unless told.
    setAutoDefault(true);
}

void TLbButton::SetCaptionAlignment(Qt::Alignment alignment) {
    m_captionAlignment = alignment;
    update();
}

QColor TLbButton::CurrentFace() const {
    if (!isEnabled()) {
        return palette().color(QPalette::Disabled, QPalette::Button);
    }
    if (isDown()) {
        return kPressedColor;
    }
    if (m_hot) {
        return kHotColor;
    }
    return kFaceColor;
}

void TLbButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);

    const QColor face = CurrentFace();
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    QLinearGradient gradient(frame.topLeft(), frame.bottomLeft());
    gradient.setColorAt(0.0, face.lighter(125));
    gradient.setColorAt(1.0, face);
    painter.setPen(face.darker(160));
    painter.setBrush(gradient);
    painter.drawRoundedRect(frame, 3.0, 3.0);

    painter.setPen(isEnabled() ? palette().color(QPalette::Active, QPalette::ButtonText)
                               : palette().color(QPalette::Disabled, QPalette::ButtonText));
    const QRect captionArea = m_captionAlignment == Qt::AlignCenter
                                  ? rect()
                                  : rect().adjusted(kCaptionMargin, 0, -kCaptionMargin, 0);
    painter.drawText(captionArea, m_captionAlignment | Qt::TextShowMnemonic, text());

    if (hasFocus()) {
        QStyleOptionFocusRect option;
        option.initFrom(this);
        option.rect = rect().adjusted(3, 3, -3, -3);
        style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
    }
}

void TLbButton::enterEvent(QEnterEvent* event) {
    m_hot = true;
    update();
    QPushButton::enterEvent(event);
}

void TLbButton::leaveEvent(QEvent* event) {
    m_hot = false;
    update();
    QPushButton::leaveEvent(event);
}

void TLbButton::changeEvent(QEvent* event) {
    // A button disabled under the mouse gets no leave event; it must not come
    // back hot when it is enabled again elsewhere.
    if (event->type() == QEvent::EnabledChange && !isEnabled()) {
        m_hot = false;
    }
    QPushButton::changeEvent(event);
}

}  // namespace verode::app
