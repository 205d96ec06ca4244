#pragma once

#include <future>
#include <memory>
#include <vector>

#include <QListWidget>
#include <QStringList>

#include "app/line_measurer.h"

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
// instead of once per change. Held lines are measured on a thread of their
// own meanwhile.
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
    void AddLine(const QString& line, const std::shared_future<QSize>& measured = {});
    void StartMeasuring();
    void DropFirstLines(int count);
    void SelectRow(int row);

    // Held changes, counted on either side of the last held selection.
    struct Changes {
        qsizetype lines = 0;
        int drops = 0;
    };
    bool m_holding = false;
    QStringList m_heldLines;
    // The held lines' sizes as the measurer finds them, when it measures.
    std::vector<std::shared_future<QSize>> m_heldSizes;
    bool m_heldSelection = false;
    Changes m_before;
    Changes m_after;

    std::unique_ptr<LineMeasurer> m_measurer;
    // The measurer's sizes are used once the first of them has been found
    // equal to the delegate's, for the font and style of the moment.
    enum class Measured { Unchecked, Agrees, Differs };
    Measured m_measured = Measured::Unchecked;
};

}  // namespace verode::app
