/*
 * Answers a version request and ends, or else loads the settings, shows the window and runs the
 * event loop, whose result becomes the exit code.
 */
#include <cstdio>
#include <string>
#include <vector>

#include <QApplication>

#include "app/main_window.h"
#include "app/qt_desktop.h"
#include "app/qt_translations.h"
#include "app/startup_settings.h"
#include "terminal/version_request.h"
#include "verode/build_settings.h"

int main(int argc, char* argv[]) {
    // Answered before Qt starts, so it works without a display.
    if (verode::terminal::AsksForVersion(std::vector<std::string>(argv + 1, argv + argc))) {
        // The precision limits the output to size() characters, so the data needs no closing zero.
        std::printf("verode %.*s\n", static_cast<int>(verode::build::kVersion.size()),
                    verode::build::kVersion.data());
        return 0;
    }
    QApplication application(argc, argv);
    verode::app::InstallQtChineseTranslations(application);
    verode::app::QtDesktop desktop;
    const std::optional<verode::Settings> settings = verode::app::LoadStartupSettings(desktop);
    if (!settings) {
        return 1;
    }
    // Declared last and so destroyed first, while the desktop and the application still exist.
    verode::app::TVeRodeMain window(*settings, desktop);
    window.show();
    return QApplication::exec();
}
