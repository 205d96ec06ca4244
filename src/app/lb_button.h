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

    // Where the caption sits; centred unless told. A button that other
    // controls partly cover shows it in the part left in view.
    void SetCaptionAlignment(Qt::Alignment alignment);

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    QColor CurrentFace() const;

    bool m_hot = false;
    Qt::Alignment m_captionAlignment = Qt::AlignCenter;
};

}  // namespace verode::app
