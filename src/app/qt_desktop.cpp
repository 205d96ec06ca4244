/*
 * Carries out the window's dialogs, browser launches, event pumping and timing through Qt and the
 * standard library. Box requests are translated to Qt's enums on the way in and the pressed button
 * back on the way out. No state is kept between calls.
 */
#include "app/qt_desktop.h"

#include <algorithm>
#include <cmath>
#include <thread>

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QMessageBox>
#include <QScreen>
#include <QUrl>
#include <QWidget>

namespace verode::app {

namespace {

QMessageBox::Icon ToQtIcon(BoxIcon icon) {
    switch (icon) {
        case BoxIcon::Error:
            return QMessageBox::Critical;
        case BoxIcon::Warning:
            return QMessageBox::Warning;
        case BoxIcon::None:
            break;
    }
    return QMessageBox::NoIcon;
}

QMessageBox::StandardButton ToQtButton(BoxAnswer answer) {
    switch (answer) {
        case BoxAnswer::Yes:
            return QMessageBox::Yes;
        case BoxAnswer::No:
            return QMessageBox::No;
        case BoxAnswer::Ok:
            break;
    }
    return QMessageBox::Ok;
}

}  // namespace

BoxAnswer QtDesktop::ShowMessageBox(QWidget* parent, const MessageBoxRequest& box) {
    const QMessageBox::StandardButtons buttons =
        box.buttons == BoxButtons::YesNo ? QMessageBox::Yes | QMessageBox::No : QMessageBox::Ok;
    QMessageBox dialog(ToQtIcon(box.icon), box.caption, box.text, buttons, parent);
    dialog.setDefaultButton(ToQtButton(box.defaultButton));
    // Blocks the caller but runs a nested event loop, so timers and other slots can fire before
    // the answer is back.
    const int pressed = dialog.exec();
    if (box.buttons == BoxButtons::Ok) {
        return BoxAnswer::Ok;
    }
    // Escape or the close box of a Yes/No question counts as No.
    return pressed == QMessageBox::Yes ? BoxAnswer::Yes : BoxAnswer::No;
}

// Cancelling the dialog yields a null string.
QString QtDesktop::ChooseOpenFile(QWidget* parent) {
    return QFileDialog::getOpenFileName(parent);
}

void QtDesktop::OpenUrl(const QString& url) {
    QDesktopServices::openUrl(QUrl(url));
}

// Handles what is pending and returns without waiting; slots such as a stop click run inside this
// call.
void QtDesktop::ProcessEvents() {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// Serves no events while it blocks, so long waits need short slices with ProcessEvents between
// them.
void QtDesktop::Sleep(std::chrono::milliseconds slice) {
    std::this_thread::sleep_for(slice);
}

std::chrono::milliseconds QtDesktop::FrameInterval(const QWidget* window) {
    // The screen's refresh period, or a 60 Hz screen's when it does not say.
    constexpr double kUsualHz = 60.0;
    const QScreen* screen = window->screen();
    const double hz =
        screen != nullptr && screen->refreshRate() >= 1.0 ? screen->refreshRate() : kUsualHz;
    // 60 Hz gives 17 ms and 144 Hz gives 7; the lower bound keeps the result above zero, which
    // EnterRunningState requires before it creates a pacer.
    return std::chrono::milliseconds(std::clamp(std::lround(1000.0 / hz), 1L, 100L));
}

}  // namespace verode::app
