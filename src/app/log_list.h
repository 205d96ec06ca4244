#pragma once

#include <QListWidget>
#include <QStringList>

namespace verode::app {

// The run's log. Every line's size is measured once, as it is added: a list
// that measures all its lines again whenever one is added or selected spends
// most of a long run shaping the same texts, hundreds of them per ISBN.
//
// A list of hundreds of lines also lays all of them out again after every
// change, and a run makes two or three changes per ISBN. While changes are
// held, lines added, dropped and selected are only noted, and made on the
// list together, once per frame of the screen, before it is painted: the
// screen shows the same lines, and the list is laid out once per frame
// instead of once per change.
class LogList : public QListWidget {
    Q_OBJECT

public:
    explicit LogList(QWidget* parent = nullptr);

    void AppendLine(const QString& line);
    void RemoveFirstLine();
    // Selects the last line and scrolls it into view.
    void SelectLastLine();

    // Holding on notes the changes that follow; holding off makes them.
    void HoldChanges(bool hold);
    void ApplyHeldChanges();

protected:
    void changeEvent(QEvent* event) override;

private:
    void MeasureLine(QListWidgetItem* line);
    void NoteChange();
    void AddLine(const QString& line);
    void DropFirstLines(int count);
    void SelectRow(int row);

    // Held changes, counted on either side of the last held selection.
    struct Changes {
        qsizetype lines = 0;
        int drops = 0;
    };
    bool m_holding = false;
    QStringList m_heldLines;
    bool m_heldSelection = false;
    Changes m_before;
    Changes m_after;
};

}  // namespace verode::app
