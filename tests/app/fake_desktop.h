#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "app/desktop.h"

namespace verode::app::testing {

// Answers boxes from a queue (the default button once it is empty), hands out
// a prepared file path, and records everything the window asks of it. The
// pump and the sleep are real, so timers fire and widgets paint.
class FakeDesktop final : public Desktop {
public:
    BoxAnswer ShowMessageBox(QWidget* parent, const MessageBoxRequest& box) override;
    QString ChooseOpenFile(QWidget* parent) override;
    void OpenUrl(const QString& url) override;
    void ProcessEvents() override;
    void Sleep(std::chrono::milliseconds slice) override;
    std::chrono::milliseconds FrameInterval(const QWidget*) override { return frame; }

    std::deque<BoxAnswer> answers;
    QString chosenFile;
    // Zero paints every change at the pump after it, as the pixel tests need.
    std::chrono::milliseconds frame{0};
    // Runs after each pump with the pump's number, counted from 1.
    std::function<void(int)> onPump;
    // Runs as each box is shown, before it is answered.
    std::function<void(const MessageBoxRequest&)> onBox;

    std::vector<MessageBoxRequest> boxes;
    std::vector<QString> openedUrls;
    std::vector<std::chrono::milliseconds> sleeps;
    // "box", "pump" and "sleep" in the order they happened.
    std::vector<std::string> calls;
    int pumps = 0;
};

}  // namespace verode::app::testing
