#pragma once

#include <QListWidget>

namespace verode::app {

// The run's log. Every line's size is measured once, as it is added: a list
// that measures all its lines again whenever one is added or selected spends
// most of a long run shaping the same texts, hundreds of them per ISBN.
class LogList : public QListWidget {
    Q_OBJECT

public:
    explicit LogList(QWidget* parent = nullptr);

    void AppendLine(const QString& line);

protected:
    void changeEvent(QEvent* event) override;

private:
    void MeasureLine(QListWidgetItem* line);
};

}  // namespace verode::app
