#include "app/log_list.h"

#include <algorithm>

#include <QEvent>
#include <QStyleOptionViewItem>

#include "app/log_line_delegate.h"

namespace verode::app {

LogList::LogList(QWidget* parent) : QListWidget(parent) {
    setItemDelegate(new LogLineDelegate(this));
}

void LogList::AppendLine(const QString& line) {
    if (!m_holding) {
        AddLine(line);
        return;
    }
    NoteChange();
    m_heldLines.append(line);
    ++m_after.lines;
}

void LogList::RemoveFirstLine() {
    if (!m_holding) {
        DropFirstLines(1);
        return;
    }
    const int dropped = m_before.drops + m_after.drops;
    if (count() + m_heldLines.size() <= dropped) {
        return;
    }
    // Dropping the current line moves the list on to another, and scrolls to
    // it, in ways best left to the list itself: rare (hundreds of lines that
    // are no ISBN in a row), so made at once.
    const qsizetype current =
        m_heldSelection ? count() + m_before.lines - 1 : static_cast<qsizetype>(currentRow());
    if (current == dropped) {
        ApplyHeldChanges();
        DropFirstLines(1);
        return;
    }
    NoteChange();
    ++m_after.drops;
}

void LogList::SelectLastLine() {
    if (!m_holding) {
        SelectRow(count() - 1);
        return;
    }
    NoteChange();
    // Selecting the last line scrolls the list to its end whatever came
    // before, so only the last selection of a frame needs making, after the
    // changes before it and before those after it.
    m_before.lines += m_after.lines;
    m_before.drops += m_after.drops;
    m_after = {};
    m_heldSelection = true;
}

void LogList::HoldChanges(bool hold) {
    if (!hold) {
        ApplyHeldChanges();
    }
    m_holding = hold;
}

void LogList::ApplyHeldChanges() {
    // Lines are added at the end and dropped from the start, so the order of
    // additions and drops on either side of the selection does not matter.
    for (qsizetype i = 0; i < m_before.lines; ++i) {
        AddLine(m_heldLines[i]);
    }
    DropFirstLines(m_before.drops);
    if (m_heldSelection) {
        SelectRow(count() - 1);
    }
    for (qsizetype i = m_before.lines; i < m_heldLines.size(); ++i) {
        AddLine(m_heldLines[i]);
    }
    DropFirstLines(m_after.drops);
    m_heldLines.clear();
    m_before = {};
    m_after = {};
    m_heldSelection = false;
}

void LogList::NoteChange() {
    if (m_heldLines.isEmpty() && m_before.drops + m_after.drops == 0 && !m_heldSelection) {
        viewport()->update();  // asks for the frame that will make the changes
    }
}

void LogList::AddLine(const QString& line) {
    auto* item = new QListWidgetItem(line);
    addItem(item);
    MeasureLine(item);
}

void LogList::DropFirstLines(int count) {
    // At once: the list tells its view of the whole range in one go.
    const int dropped = std::min(count, this->count());
    if (dropped > 0) {
        model()->removeRows(0, dropped);
    }
}

void LogList::SelectRow(int row) {
    if (row >= 0 && row < count()) {
        setCurrentRow(row);
    }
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
