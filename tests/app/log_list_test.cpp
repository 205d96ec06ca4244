// The log keeps its lines' shaped text to paint a long run's steps quickly;
// what it shows must be what the list's own delegate would have shown.

#include <gtest/gtest.h>

#include <random>

#include <QAbstractItemDelegate>
#include <QCoreApplication>
#include <QImage>
#include <QListWidget>
#include <QScrollBar>
#include <QStyledItemDelegate>

#include "app/log_list.h"
#include "window_fixture.h"

namespace verode::app::testing {
namespace {

QImage Shot(QListWidget* log, QAbstractItemDelegate* painter) {
    log->setItemDelegate(painter);
    log->viewport()->repaint();
    return log->grab().toImage();
}

// "x,y" of the first pixel that differs, or "" when the images are the same.
std::string FirstDifference(const QImage& a, const QImage& b) {
    if (a.size() != b.size()) {
        return "size";
    }
    for (int y = 0; y < a.height(); ++y) {
        for (int x = 0; x < a.width(); ++x) {
            if (a.pixel(x, y) != b.pixel(x, y)) {
                return std::to_string(x) + "," + std::to_string(y);
            }
        }
    }
    return "";
}

TEST_F(WindowTest, LogLinesLookAsTheListItselfPaintsThem) {
    auto* log = Control<QListWidget>("lstMarc");
    const QStringList lines = {
        QStringLiteral("9787300000008"),
        QStringLiteral("2026-12-16 06:55:48 9787111213826 请求失败"),
        QStringLiteral("中国图书馆分类法 第五版 / 国家图书馆《中国图书馆分类法》编辑委员会编"
                       " 北京 国家图书馆出版社 2010"),
        QString(),
        QStringLiteral("   spaced   out   "),
        QStringLiteral("MMMMWWWW"),
    };
    QAbstractItemDelegate* own = log->itemDelegate();
    QStyledItemDelegate plain;

    struct Case {
        const char* what;
        int selected;  // -1: none
        bool focused;
        bool enabled;
    };
    const Case cases[] = {
        {"nothing selected", -1, false, true},
        {"the last line selected, focus elsewhere", 5, false, true},
        {"a short line selected with focus", 0, true, true},
        {"the elided line selected with focus", 2, true, true},
        {"the disabled log with a selection", 1, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        log->clear();
        log->addItems(lines);
        log->setEnabled(c.enabled);
        if (c.selected >= 0) {
            log->setCurrentRow(c.selected);
        }
        if (c.focused) {
            log->setFocus(Qt::OtherFocusReason);
        } else {
            Control<QWidget>("btExit")->setFocus(Qt::OtherFocusReason);
        }
        const QImage expected = Shot(log, &plain);
        const QImage shown = Shot(log, own);
        EXPECT_EQ(FirstDifference(shown, expected), "");
    }
    log->setEnabled(true);
}

// What a log shows: its lines, which one is current and selected, and where
// it is scrolled to.
struct LogView {
    QStringList lines;
    int current = -1;
    QList<int> selected;
    int top = 0;
    int bottom = 0;
    int widest = 0;
    QList<QSize> sizes;

    bool operator==(const LogView&) const = default;
};

std::ostream& operator<<(std::ostream& out, const LogView& view) {
    out << view.lines.size() << " lines, current " << view.current << ", selected";
    for (const int row : view.selected) {
        out << " " << row;
    }
    return out << ", scrolled to " << view.top << " of " << view.bottom << ", " << view.widest
               << " wide";
}

// Once the list has laid itself out, as it does before it is painted.
LogView ViewOf(LogList& log) {
    QCoreApplication::processEvents();
    LogView view;
    for (int row = 0; row < log.count(); ++row) {
        view.lines.append(log.item(row)->text());
        view.sizes.append(log.item(row)->sizeHint());
        if (log.item(row)->isSelected()) {
            view.selected.append(row);
        }
    }
    view.current = log.currentRow();
    view.top = log.verticalScrollBar()->value();
    view.bottom = log.verticalScrollBar()->maximum();
    view.widest = log.horizontalScrollBar()->maximum();
    return view;
}

// Changes held for a frame and made together must leave the log as making
// each at once does: the same lines, the same current and selected line, the
// same scroll position. The run drops the first line only to make room for
// the one it adds once the log is full, and selects the last line once per
// ISBN; lines that are no ISBN come in bursts with no selection, long enough
// to drop the selected line before the frame is over.
TEST(LogListTest, ChangesHeldForAFrameEndAsChangesMadeAtOnce) {
    QWidget host;
    host.resize(800, 200);
    LogList atOnce(&host);
    LogList held(&host);
    for (LogList* log : {&atOnce, &held}) {
        log->setGeometry(log == &held ? 400 : 0, 0, 369, 137);
    }
    host.show();
    held.HoldChanges(true);

    constexpr int kCap = 30;
    std::mt19937 random(20261216);
    const auto chance = [&random](int percent) {
        return std::uniform_int_distribution<int>(0, 99)(random) < percent;
    };
    int lines = 0;
    int frames = 0;
    for (int step = 0; step < 3000; ++step) {
        const bool burst = (step / 300) % 2 == 1;
        if (burst || chance(50)) {
            const QString line = QStringLiteral("%1：%2>>>无此数据！")
                                     .arg(9787300000000LL + step)
                                     .arg(QString(chance(10) ? 60 : 30, u'-'));
            if (lines > kCap) {
                atOnce.RemoveFirstLine();
                held.RemoveFirstLine();
                --lines;
            }
            atOnce.AppendLine(line);
            held.AppendLine(line);
            ++lines;
        } else {
            atOnce.SelectLastLine();
            held.SelectLastLine();
        }
        if (chance(burst ? 1 : 10)) {
            held.ApplyHeldChanges();
            ++frames;
            ASSERT_EQ(ViewOf(held), ViewOf(atOnce)) << "after step " << step;
        }
    }
    held.HoldChanges(false);
    EXPECT_EQ(ViewOf(held), ViewOf(atOnce));
    EXPECT_GT(frames, 100);
}

}  // namespace
}  // namespace verode::app::testing
