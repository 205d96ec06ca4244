#include <QApplication>

#include "app/main_window.h"
#include "app/qt_desktop.h"
#include "app/startup_settings.h"

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    verode::app::QtDesktop desktop;
    const std::optional<verode::Settings> settings = verode::app::LoadStartupSettings(desktop);
    if (!settings) {
        return 1;
    }
    verode::app::TVeRodeMain window(*settings, desktop);
    window.show();
    return QApplication::exec();
}
