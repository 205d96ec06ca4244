#pragma once

#include <memory>

#include <gtest/gtest.h>

#include <QWidget>

#include "app/main_window.h"
#include "fake_desktop.h"
#include "marc/record_builder.h"
#include "settings/settings.h"

namespace verode::app::testing {

// Settings of a test: a loopback service host and a short failure pause.
Settings TestSettings();

// A shown main window on a fake desktop.
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Builds (again) with other settings; the window is shown and exposed.
    void OpenWindow(const Settings& settings);

    // The control with that object name; fails the test when it is missing.
    template <typename Widget>
    Widget* Control(const char* name) {
        auto* widget = window->findChild<Widget*>(QString::fromLatin1(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }

    void Click(const char* name);

    Settings settings;
    // Dates the records built from OPAC pages and the times in the log.
    marc::Clock clock = marc::SystemLocalTime;
    FakeDesktop desktop;
    std::unique_ptr<TVeRodeMain> window;
};

}  // namespace verode::app::testing
