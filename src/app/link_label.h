#pragma once

#include <QLabel>

namespace verode::app {

// A label that reacts to a click like a link: hand cursor, navy text, and a
// clicked signal when the mouse is pressed and released over it.
class LinkLabel : public QLabel {
    Q_OBJECT

public:
    explicit LinkLabel(const QString& caption, QWidget* parent = nullptr);

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    bool m_pressed = false;
};

}  // namespace verode::app
