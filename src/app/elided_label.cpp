/*
 * Cuts the caption to size afresh at each paint, so a resize or a new text is picked up with
 * nothing kept between paints.
 */
#include "app/elided_label.h"

#include <QPainter>
#include <QStyle>

namespace verode::app {

ElidedLabel::ElidedLabel(const QString& caption, QWidget* parent, Qt::TextElideMode mode)
    : QLabel(caption, parent), m_mode(mode) {}

void ElidedLabel::paintEvent(QPaintEvent* event) {
    const QRect room = contentsRect();
    const QString shown = fontMetrics().elidedText(text(), m_mode, room.width());
    // Text that fits comes back unchanged from elidedText, and QLabel then draws it.
    if (shown == text()) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    style()->drawItemText(&painter, room, QStyle::visualAlignment(layoutDirection(), alignment()),
                          palette(), isEnabled(), shown, foregroundRole());
}

}  // namespace verode::app
