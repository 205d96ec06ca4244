#pragma once

#include "app/desktop.h"

namespace verode::app {

// The desktop as Qt offers it: QMessageBox, QFileDialog, QDesktopServices.
class QtDesktop : public Desktop {
public:
    BoxAnswer ShowMessageBox(QWidget* parent, const MessageBoxRequest& box) override;
    QString ChooseOpenFile(QWidget* parent) override;
    void OpenUrl(const QString& url) override;
    void ProcessEvents() override;
    void Sleep(std::chrono::milliseconds slice) override;
    std::chrono::milliseconds FrameInterval(const QWidget* window) override;
};

}  // namespace verode::app
