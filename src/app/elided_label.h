#pragma once

#include <QLabel>

namespace verode::app {

// A one-line label that, given more text than its width holds, shows an
// ellipsis where text is left out: by default before the end of the text.
// A plain label would drop characters without a sign that anything is
// missing. text() stays the whole text.
class ElidedLabel : public QLabel {
    Q_OBJECT

public:
    explicit ElidedLabel(const QString& caption, QWidget* parent = nullptr,
                         Qt::TextElideMode mode = Qt::ElideLeft);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    Qt::TextElideMode m_mode;
};

}  // namespace verode::app
