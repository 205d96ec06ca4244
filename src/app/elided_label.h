#pragma once

#include <QLabel>

namespace verode::app {

// A one-line label that, given more text than its width holds, shows the
// end of the text behind an ellipsis. A plain right-aligned label would drop
// the first characters without a sign that anything is missing.
class ElidedLabel : public QLabel {
    Q_OBJECT

public:
    explicit ElidedLabel(const QString& caption, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace verode::app
