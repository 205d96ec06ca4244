#include "app/frame_pacer.h"

#include <QCoreApplication>
#include <QEvent>
#include <QTimerEvent>
#include <QWidget>

namespace verode::app {

FramePacer::FramePacer(QWidget* window, std::chrono::milliseconds frame,
                       std::function<void()> beforeFrame)
    : m_window(window), m_frame(frame), m_beforeFrame(std::move(beforeFrame)) {
    m_window->installEventFilter(this);
}

FramePacer::~FramePacer() {
    if (m_window) {
        m_window->removeEventFilter(this);
        // The window's repaint manager sends no new request while one is
        // outstanding: a held one must be answered, or the window would
        // stop painting for good.
        if (m_held.isActive()) {
            m_held.stop();
            QCoreApplication::postEvent(m_window, new QEvent(QEvent::UpdateRequest),
                                        Qt::LowEventPriority);
        }
    }
}

bool FramePacer::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_window || event->type() != QEvent::UpdateRequest || m_delivering) {
        return false;
    }
    if (m_held.isActive()) {
        return true;  // the held repaint covers this one's damage too
    }
    if (!m_sinceRepaint.isValid() || m_sinceRepaint.elapsed() >= m_frame.count()) {
        StartFrame();
        return false;
    }
    m_held.start(static_cast<int>(m_frame.count() - m_sinceRepaint.elapsed()), Qt::PreciseTimer,
                 this);
    return true;
}

void FramePacer::timerEvent(QTimerEvent* event) {
    if (event->timerId() != m_held.timerId()) {
        QObject::timerEvent(event);
        return;
    }
    m_held.stop();
    RepaintNow();
}

void FramePacer::StartFrame() {
    m_sinceRepaint.start();
    if (m_beforeFrame) {
        m_beforeFrame();
    }
}

void FramePacer::RepaintNow() {
    if (!m_window) {
        return;
    }
    StartFrame();
    m_delivering = true;
    QEvent request(QEvent::UpdateRequest);
    QCoreApplication::sendEvent(m_window, &request);
    m_delivering = false;
}

}  // namespace verode::app
