#pragma once

#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <thread>

#include <QFont>
#include <QSize>
#include <QString>

namespace verode::app {

// The size an item view's style gives a line of plain text in `font`, found
// by laying out the text as the style does to size an item: wrapped at words
// in a line as wide as there is room for, plus `margins` beside it.
QSize PlainLineSize(const QString& text, const QFont& font, int margins);

// Sizes lines on a thread of its own. Shaping a line of the log's font costs
// about as much as asking the service for an ISBN, and the window's thread
// spends most of a run waiting for the service's answers while a core stands
// idle: lines measured there are ready by the time the frame shows them.
class LineMeasurer {
public:
    LineMeasurer();
    ~LineMeasurer();

    LineMeasurer(const LineMeasurer&) = delete;
    LineMeasurer& operator=(const LineMeasurer&) = delete;

    // For lines asked for from now on.
    void SetFont(const QFont& font, int margins);

    // The size of `text`, once measured.
    std::shared_future<QSize> Measure(const QString& text);

private:
    struct Job {
        QString text;
        QFont font;
        int margins = 0;
        std::promise<QSize> size;
    };

    void Work();

    QFont m_font;
    int m_margins = 0;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_jobs;
    bool m_stopping = false;
    std::thread m_worker;
};

}  // namespace verode::app
