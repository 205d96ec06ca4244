// The window starts from the same configuration layers as the batch program:
// a user file alone points it at a loopback service, and a bad value keeps it
// from opening with a box that says where the value is.

#include "app/startup_settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include "fake_services.h"
#include "window_fixture.h"

namespace verode::app::testing {
namespace {

namespace fs = std::filesystem;

class StartupSettingsTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        m_dir = fs::temp_directory_path() / ("verode-app-settings-" + std::to_string(::getpid()));
        fs::create_directories(m_dir / "verode");
        ::setenv("XDG_CONFIG_HOME", m_dir.c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("XDG_CONFIG_HOME");
        fs::remove_all(m_dir);
        WindowTest::TearDown();
    }
    fs::path WriteUserFile(std::string_view contents) {
        const fs::path path = m_dir / "verode" / "verode.conf";
        std::ofstream(path, std::ios::binary) << contents;
        return path;
    }

    fs::path m_dir;
};

TEST_F(StartupSettingsTest, AUserFileAlonePointsTheWindowAtItsService) {
    test::FakeCatalogue catalogue;
    WriteUserFile("[verode]\nservice_host = " + catalogue.Host() + "\ncontact = 请致电 110。\n");

    const std::optional<Settings> loaded = LoadStartupSettings(desktop);
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(desktop.boxes.empty());
    OpenWindow(*loaded);
    EXPECT_EQ(Control<QLabel>("Label7")->text(), QStringLiteral("请致电 110。"));

    auto* code = Control<QLineEdit>("edCode");
    code->setFocus(Qt::MouseFocusReason);
    QTest::keyClicks(code, QStringLiteral("reader"));
    auto* pass = Control<QLineEdit>("edPass");
    pass->setFocus(Qt::MouseFocusReason);
    QTest::keyClicks(pass, QStringLiteral("s3cret"));
    Click("btLogin");
    ASSERT_FALSE(catalogue.Targets().empty());
    EXPECT_EQ(catalogue.Targets().back(), "/VeRode.asp?fun=login&code=reader&pass=s3cret");
}

TEST_F(StartupSettingsTest, ABadValueIsShownAndNothingIsLoaded) {
    const fs::path file = WriteUserFile("# site\nservice_host = http://catalogue.example\n");
    EXPECT_FALSE(LoadStartupSettings(desktop));
    ASSERT_EQ(desktop.boxes.size(), 1u);
    const MessageBoxRequest& box = desktop.boxes[0];
    EXPECT_EQ(box.caption, QStringLiteral("提示信息"));
    EXPECT_EQ(box.icon, BoxIcon::Error);
    EXPECT_EQ(box.buttons, BoxButtons::Ok);
    EXPECT_THAT(box.text.toStdString(), ::testing::HasSubstr(file.string() + ":2：service_host"));
}

TEST_F(StartupSettingsTest, ControlBytesOfABadValueAreShownAsHex) {
    // An escape would show as nothing, and the NUL would end the text early.
    WriteUserFile(std::string("agency = A\x1b[2J\0B\n", 17));
    EXPECT_FALSE(LoadStartupSettings(desktop));
    ASSERT_EQ(desktop.boxes.size(), 1u);
    EXPECT_THAT(desktop.boxes[0].text.toStdString(),
                ::testing::EndsWith("agency 的值“A\\x1b[2J\\x00B”不可用：不能含控制字符"));
}

}  // namespace
}  // namespace verode::app::testing
