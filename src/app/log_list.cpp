#include "app/log_list.h"

#include <QEvent>
#include <QStyleOptionViewItem>

#include "app/log_line_delegate.h"

namespace verode::app {

LogList::LogList(QWidget* parent) : QListWidget(parent) {
    setItemDelegate(new LogLineDelegate(this));
}

void LogList::AppendLine(const QString& line) {
    auto* item = new QListWidgetItem(line);
    addItem(item);
    MeasureLine(item);
}

void LogList::MeasureLine(QListWidgetItem* line) {
    // The size the list itself would ask its delegate for, kept with the line.
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    line->setSizeHint(itemDelegate()->sizeHint(option, indexFromItem(line)));
}

void LogList::changeEvent(QEvent* event) {
    QListWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        for (int row = 0; row < count(); ++row) {
            item(row)->setSizeHint(QSize());
            MeasureLine(item(row));
        }
    }
}

}  // namespace verode::app
