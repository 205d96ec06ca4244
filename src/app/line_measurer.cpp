#include "app/line_measurer.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <QTextLayout>
#include <QTextOption>

namespace verode::app {

namespace {

// The widest line the text engine lays out, its fixed-point maximum: the
// room a style gives an item's unwrapped text when it sizes the item.
constexpr int kUnboundedWidth = std::numeric_limits<int>::max() / 256;

}  // namespace

QSize PlainLineSize(const QString& text, const QFont& font, int margins) {
    QTextOption wrapped;
    wrapped.setWrapMode(QTextOption::WordWrap);
    // An item view shows a line break as a line separator.
    QString shown = text;
    shown.replace(u'\n', QChar::LineSeparator);
    QTextLayout layout(shown, font);
    layout.setTextOption(wrapped);
    qreal height = 0;
    qreal width = 0;
    layout.beginLayout();
    for (QTextLine row = layout.createLine(); row.isValid(); row = layout.createLine()) {
        row.setLineWidth(kUnboundedWidth);
        row.setPosition(QPointF(0, height));
        height += row.height();
        width = std::max(width, row.naturalTextWidth());
    }
    layout.endLayout();
    return {static_cast<int>(std::ceil(width)) + margins, static_cast<int>(std::ceil(height))};
}

LineMeasurer::LineMeasurer() : m_worker([this] { Work(); }) {}

LineMeasurer::~LineMeasurer() {
    {
        const std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    m_worker.join();
}

void LineMeasurer::SetFont(const QFont& font, int margins) {
    m_font = font;
    m_margins = margins;
}

std::shared_future<QSize> LineMeasurer::Measure(const QString& text) {
    Job job{text, m_font, m_margins, {}};
    std::shared_future<QSize> size = job.size.get_future().share();
    {
        const std::lock_guard lock(m_mutex);
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_one();
    return size;
}

void LineMeasurer::Work() {
    std::unique_lock lock(m_mutex);
    while (true) {
        m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
        if (m_jobs.empty()) {
            return;  // stopping, and nothing is left that anybody waits for
        }
        Job job = std::move(m_jobs.front());
        m_jobs.pop_front();
        lock.unlock();
        job.size.set_value(PlainLineSize(job.text, job.font, job.margins));
        lock.lock();
    }
}

}  // namespace verode::app
