#pragma once

#include <chrono>
#include <functional>

#include <QBasicTimer>
#include <QElapsedTimer>
#include <QObject>
#include <QPointer>

class QWidget;

namespace verode::app {

// Holds a window's repaints to at most one per frame of its screen. A run
// changes the log, the bar, the counters and the start button's caption for
// every ISBN, hundreds of times a second, and painting each of those states
// costs the run several times what the requests themselves cost, for
// pictures no screen could show. Every change still reaches the screen: a
// repaint asked for within a frame of the last one is held, with the damage
// it covers, and made when the frame is over, so the screen is never more than
// one frame behind the controls.
class FramePacer final : public QObject {
public:
    // Paces `window`, a top-level widget, from now until destroyed.
    // `beforeFrame` runs before each repaint, to make changes held for it.
    FramePacer(QWidget* window, std::chrono::milliseconds frame,
               std::function<void()> beforeFrame = {});
    // Makes a held repaint at once.
    ~FramePacer() override;

    FramePacer(const FramePacer&) = delete;
    FramePacer& operator=(const FramePacer&) = delete;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    // A repaint is about to be made: the frame starts now.
    void StartFrame();
    void RepaintNow();

    QPointer<QWidget> m_window;
    std::chrono::milliseconds m_frame;
    std::function<void()> m_beforeFrame;
    QElapsedTimer m_sinceRepaint;
    QBasicTimer m_held;
    bool m_delivering = false;
};

}  // namespace verode::app
