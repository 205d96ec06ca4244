/*
 * Puts up real message boxes and checks both directions: how a request's caption, text, icon and
 * buttons reach the QMessageBox, and how the button taken comes back as a BoxAnswer.
 * ShowMessageBox blocks until the box is answered, so ShowAndAnswer first queues a timer that
 * fires inside the box's own event loop, copies what is shown into a SeenBox and then answers. The
 * test feeds a table of requests and answers through that helper.
 */
#include <functional>

#include <gtest/gtest.h>

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "app/qt_desktop.h"

namespace verode::app {
namespace {

// Filled while the box is up, since by the time ShowMessageBox returns there is no active box left
// to look at.
struct SeenBox {
    QString title;
    QString text;
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QMessageBox::StandardButtons buttons;
    QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
};

// Shows the box through the real desktop, looks at it once it is up, and
// answers it the way `respond` does.
BoxAnswer ShowAndAnswer(const MessageBoxRequest& request,
                        const std::function<void(QMessageBox&)>& respond, SeenBox& seen) {
    // Queued before the blocking call, because nothing after that call runs until the box is gone.
    // The captured references still hold then, as this function has not returned.
    QTimer::singleShot(0, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr) {
            ADD_FAILURE() << "no modal box";
            return;
        }
        seen.title = box->windowTitle();
        seen.text = box->text();
        seen.icon = box->icon();
        seen.buttons = box->standardButtons();
        // Qt hands out the default button as a widget; standardButton() turns it back into the
        // enum value. Without a default, NoButton stays.
        if (box->defaultButton() != nullptr) {
            seen.defaultButton = box->standardButton(box->defaultButton());
        }
        // Answering comes last, because it closes the box whose state was just read.
        respond(*box);
    });
    QtDesktop desktop;
    return desktop.ShowMessageBox(nullptr, request);
}

TEST(QtDesktopTest, MessageBoxShowsWhatWasAskedAndReportsTheButton) {
    const auto pressEnter = [](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Return); };
    const auto pressEscape = [](QMessageBox& box) { QTest::keyClick(&box, Qt::Key_Escape); };
    const auto clickYes = [](QMessageBox& box) { box.button(QMessageBox::Yes)->click(); };

    struct Case {
        const char* what;
        MessageBoxRequest request;
        std::function<void(QMessageBox&)> respond;
        QMessageBox::Icon icon;
        QMessageBox::StandardButtons buttons;
        QMessageBox::StandardButton defaultButton;
        BoxAnswer answer;
    };
    const MessageBoxRequest question{QStringLiteral("提示信息"), QStringLiteral("你确认要终止吗？"),
                                     BoxButtons::YesNo, BoxIcon::Warning, BoxAnswer::No};
    const MessageBoxRequest failure{QStringLiteral("提示信息"),
                                    QStringLiteral("登录失败，请重试！"), BoxButtons::Ok,
                                    BoxIcon::Error, BoxAnswer::Ok};
    const MessageBoxRequest done{QStringLiteral("提示信息"), QStringLiteral("数据下载完成！"),
                                 BoxButtons::Ok, BoxIcon::None, BoxAnswer::Ok};
    // Escape maps to No in a Yes/No box, and to Ok where that is the single button. The default
    // button is checked apart from the answer, since Enter alone would not tell a wrong default
    // from a wrong mapping.
    const Case cases[] = {
        {"question, Enter takes the default No", question, pressEnter, QMessageBox::Warning,
         QMessageBox::Yes | QMessageBox::No, QMessageBox::No, BoxAnswer::No},
        {"question, Yes clicked", question, clickYes, QMessageBox::Warning,
         QMessageBox::Yes | QMessageBox::No, QMessageBox::No, BoxAnswer::Yes},
        {"question, Escape", question, pressEscape, QMessageBox::Warning,
         QMessageBox::Yes | QMessageBox::No, QMessageBox::No, BoxAnswer::No},
        {"error", failure, pressEnter, QMessageBox::Critical, QMessageBox::Ok, QMessageBox::Ok,
         BoxAnswer::Ok},
        {"no icon", done, pressEscape, QMessageBox::NoIcon, QMessageBox::Ok, QMessageBox::Ok,
         BoxAnswer::Ok},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SeenBox seen;
        const BoxAnswer answer = ShowAndAnswer(c.request, c.respond, seen);
        EXPECT_EQ(seen.title, c.request.caption);
        EXPECT_EQ(seen.text, c.request.text);
        EXPECT_EQ(seen.icon, c.icon);
        EXPECT_EQ(seen.buttons, c.buttons);
        EXPECT_EQ(seen.defaultButton, c.defaultButton);
        EXPECT_EQ(answer, c.answer);
    }
}

}  // namespace
}  // namespace verode::app
