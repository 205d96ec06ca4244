#pragma once

#include <QColor>
#include <QPushButton>

namespace verode::app {

// The window's styled push button: a green face that turns sky-blue while the
// mouse is over it and yellow while it is held down, with a hand cursor.
class TLbButton : public QPushButton {
    Q_OBJECT

public:
    explicit TLbButton(const QString& caption, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QColor CurrentFace() const;

    bool m_hot = false;
};

}  // namespace verode::app
