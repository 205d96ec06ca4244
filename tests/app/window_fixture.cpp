/*
 * Opens a window with loopback settings for each test and lets a test replace it midway with other
 * settings. A window gets its settings, desktop and clock when it is built, so changes to the
 * clock need another OpenWindow().
 */
#include "window_fixture.h"

#include <QTest>

#include "text/codepage.h"

namespace verode::app::testing {

Settings TestSettings() {
    Settings s;
    s.serviceHost = "127.0.0.1:8931";
    s.opacHost = "127.0.0.1:8932";
    // Settings hold their texts as GBK bytes, hence the conversion from the UTF-8 literals.
    s.agencyName = text::Utf8ToGbk("测试编目中心");
    s.contactLine = text::Utf8ToGbk("QQ群：12345678 电话：010-1234567");
    s.failurePauseMs = 300;
    s.httpConnectTimeoutMs = 1000;
    s.httpTotalTimeoutMs = 2000;
    return s;
}

void WindowTest::SetUp() {
    settings = TestSettings();
    OpenWindow(settings);
}

void WindowTest::TearDown() {
    window.reset();
}

void WindowTest::OpenWindow(const Settings& newSettings) {
    settings = newSettings;
    // Destroys the old window first; assigning alone would build the new one while the old still
    // existed.
    window.reset();
    window = std::make_unique<TVeRodeMain>(settings, desktop, nullptr, clock);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
}

void WindowTest::Click(const char* name) {
    auto* widget = Control<QWidget>(name);
    ASSERT_NE(widget, nullptr);
    QTest::mouseClick(widget, Qt::LeftButton, Qt::NoModifier, widget->rect().center());
}

}  // namespace verode::app::testing
