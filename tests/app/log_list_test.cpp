// The log keeps its lines' shaped text to paint a long run's steps quickly;
// what it shows must be what the list's own delegate would have shown.

#include <gtest/gtest.h>

#include <QAbstractItemDelegate>
#include <QImage>
#include <QListWidget>
#include <QStyledItemDelegate>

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

}  // namespace
}  // namespace verode::app::testing
