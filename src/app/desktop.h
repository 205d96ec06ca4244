#pragma once

// The one seam between the window and the desktop it runs on: modal boxes,
// the file-open dialog, the web browser, and the message pump with its sleep.
// The window never calls these services directly, so tests can answer boxes,
// pick files and watch the pump without a real desktop.

#include <QString>
#include <chrono>

class QWidget;

namespace verode::app {

enum class BoxButtons { Ok, YesNo };
enum class BoxIcon { None, Error, Warning };
enum class BoxAnswer { Ok, Yes, No };

struct MessageBoxRequest {
    QString caption;
    QString text;
    BoxButtons buttons = BoxButtons::Ok;
    BoxIcon icon = BoxIcon::None;
    BoxAnswer defaultButton = BoxAnswer::Ok;

    bool operator==(const MessageBoxRequest&) const = default;
};

class Desktop {
public:
    virtual ~Desktop() = default;

    // Shows a modal box over `parent` and returns the button pressed.
    virtual BoxAnswer ShowMessageBox(QWidget* parent, const MessageBoxRequest& box) = 0;

    // The full path of the file the user picked, or empty when cancelled.
    virtual QString ChooseOpenFile(QWidget* parent) = 0;

    // Hands the address to the desktop's own handler; failures go unnoticed.
    virtual void OpenUrl(const QString& url) = 0;

    // Delivers every pending window message, timers included.
    virtual void ProcessEvents() = 0;

    // Blocks the thread for one slice of a wait.
    virtual void Sleep(std::chrono::milliseconds slice) = 0;

    // How often the screen under `window` can show a new picture of it; zero
    // when every change must be painted as it is made.
    virtual std::chrono::milliseconds FrameInterval(const QWidget* window) = 0;
};

}  // namespace verode::app
