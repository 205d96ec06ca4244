/*
 * Draws a log line in two layers: the style paints the item with its text cleared, then the cached
 * shaped text goes on top. paint() gets that text from Shaped() and falls back to the base
 * delegate when there is none or it is too wide for its room. The cache is keyed by the text
 * alone, so equal lines share an entry, and it holds shapes for one font at a time.
 */
#include "app/log_line_delegate.h"

#include <QApplication>
#include <QPainter>
#include <QStyle>

namespace verode::app {

namespace {

constexpr qsizetype kShapedLinesKept = 256;

bool IsPlainLine(const QStyleOptionViewItem& option) {
    constexpr QStyleOptionViewItem::ViewItemFeatures kOtherParts =
        QStyleOptionViewItem::WrapText | QStyleOptionViewItem::HasCheckIndicator |
        QStyleOptionViewItem::HasDecoration;
    // The focus frame is drawn over the text; the one line that has it goes
    // the list's usual way.
    constexpr QStyle::State kOtherStates = QStyle::State_Editing | QStyle::State_HasFocus;
    return (option.features & kOtherParts) == 0 && (option.state & kOtherStates) == 0 &&
           !option.text.contains(QChar::LineSeparator) && !option.text.contains(u'\n') &&
           option.direction == Qt::LeftToRight;
}

}  // namespace

LogLineDelegate::LogLineDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

const LogLineDelegate::ShapedLine* LogLineDelegate::Shaped(
    const QStyleOptionViewItem& option) const {
    if (!IsPlainLine(option)) {
        return nullptr;
    }
    // Tested before the lookup, so the cache can reach 257 entries: at 256 a new line is still
    // added, and the next plain line, cached or not, empties it. The pointer returned below
    // therefore holds only until the next call.
    if (option.font != m_shapedFont || m_shaped.size() > kShapedLinesKept) {
        m_shaped.clear();
        m_shapedFont = option.font;
    }
    auto found = m_shaped.find(option.text);
    if (found == m_shaped.end()) {
        ShapedLine shaped;
        shaped.text.setText(option.text);
        shaped.text.setTextFormat(Qt::PlainText);
        shaped.text.setPerformanceHint(QStaticText::AggressiveCaching);
        shaped.text.prepare(QTransform(), option.font);
        found = m_shaped.insert(option.text, shaped);
    }
    // The rectangle depends on the line's size but is stored relative to its corner, so a line
    // that only scrolls is not laid out again. A new entry has an invalid size and so gets its
    // rectangle here.
    if (found->lineSize != option.rect.size()) {
        const QWidget* widget = option.widget;
        const QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
        found->lineSize = option.rect.size();
        found->textRect = style->subElementRect(QStyle::SE_ItemViewItemText, &option, widget)
                              .translated(-option.rect.topLeft());
    }
    return &*found;
}

void LogLineDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const {
    QStyleOptionViewItem line = option;
    initStyleOption(&line, index);
    const QWidget* widget = line.widget;
    QStyle* style = widget != nullptr ? widget->style() : QApplication::style();

    // The same room and margins the style gives the text when it draws it.
    const ShapedLine* shaped = Shaped(line);
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
    const QRect room =
        shaped != nullptr
            ? shaped->textRect.translated(line.rect.topLeft()).adjusted(margin, 0, -margin, 0)
            : QRect();
    // A line that does not fit is elided, which the list does best itself.
    if (shaped == nullptr || shaped->text.size().width() > room.width()) {
        // Gets the untouched option, as the base delegate fills in its own copy from the index.
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    // Background and selection as the style draws them, then the text in the
    // pen and place the style would give it.
    line.text.clear();
    style->drawControl(QStyle::CE_ItemViewItem, &line, painter, widget);

    QPalette::ColorGroup group =
        (line.state & QStyle::State_Enabled) != 0 ? QPalette::Normal : QPalette::Disabled;
    // Disabled wins over inactive: a disabled line keeps its colours whichever window is active.
    if (group == QPalette::Normal && (line.state & QStyle::State_Active) == 0) {
        group = QPalette::Inactive;
    }
    const QPalette::ColorRole role =
        (line.state & QStyle::State_Selected) != 0 ? QPalette::HighlightedText : QPalette::Text;
    const int height = static_cast<int>(QFontMetricsF(line.font).height());
    // The box is as wide as the room, so only its height is aligned: a centred 14-pixel text in a
    // 20-pixel room starts 3 pixels down.
    const QRect placed =
        QStyle::alignedRect(line.direction, line.displayAlignment & Qt::AlignVertical_Mask,
                            QSize(room.width(), height), room);
    painter->save();
    painter->setClipRect(line.rect);
    painter->setFont(line.font);
    painter->setPen(line.palette.color(group, role));
    painter->drawStaticText(QPoint(room.x(), placed.y()), shaped->text);
    painter->restore();
}

}  // namespace verode::app
