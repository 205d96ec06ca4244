/*
 * Records each request in order, then carries it out: boxes take prepared answers, while pumping
 * and sleeping really happen.
 */
#include "fake_desktop.h"

#include <thread>

#include <QCoreApplication>

namespace verode::app::testing {

BoxAnswer FakeDesktop::ShowMessageBox(QWidget*, const MessageBoxRequest& box) {
    boxes.push_back(box);
    calls.emplace_back("box");
    // The hook runs before the queue is read, so it can still add the answer to this very box.
    if (onBox) {
        onBox(box);
    }
    if (answers.empty()) {
        return box.defaultButton;
    }
    const BoxAnswer answer = answers.front();
    answers.pop_front();
    return answer;
}

QString FakeDesktop::ChooseOpenFile(QWidget*) {
    return chosenFile;
}

void FakeDesktop::OpenUrl(const QString& url) {
    openedUrls.push_back(url);
}

void FakeDesktop::ProcessEvents() {
    ++pumps;
    calls.emplace_back("pump");
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    // Events posted by the hook wait for the next pump.
    if (onPump) {
        onPump(pumps);
    }
}

void FakeDesktop::Sleep(std::chrono::milliseconds slice) {
    sleeps.push_back(slice);
    calls.emplace_back("sleep");
    std::this_thread::sleep_for(slice);
}

}  // namespace verode::app::testing
