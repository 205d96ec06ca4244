#pragma once

#include <QFont>
#include <QHash>
#include <QStaticText>
#include <QStyledItemDelegate>

namespace verode::app {

// Paints the log's lines as the list's own delegate does, but keeps each
// line's shaped text. The bar over the log stops it from scrolling by
// copying pixels, so every step repaints all its visible lines; shaping
// each of them again, twice (once to see whether it must be elided, once to
// draw it), was most of a long run's time.
class LogLineDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    explicit LogLineDelegate(QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

private:
    struct ShapedLine {
        QStaticText text;
        // Where the style puts the text in a line of that size; finding out
        // lays the text out.
        QSize lineSize;
        QRect textRect;  // relative to the line's top left
    };

    // Null when the line is not a plain one-line text: such lines go the
    // list's usual way.
    const ShapedLine* Shaped(const QStyleOptionViewItem& option) const;

    // Only the visible lines are looked up again and again, so the cache
    // starts afresh when it has grown past a few screens of them.
    mutable QHash<QString, ShapedLine> m_shaped;
    mutable QFont m_shapedFont;
};

}  // namespace verode::app
