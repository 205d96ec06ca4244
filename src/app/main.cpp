#include <QApplication>

#include "app/main_window.h"
#include "app/qt_desktop.h"
#include "app/qt_translations.h"
#include "settings/settings.h"

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    verode::app::InstallQtChineseTranslations(application);
    verode::app::QtDesktop desktop;
    verode::app::TVeRodeMain window(verode::DefaultSettings(), desktop);
    window.show();
    return QApplication::exec();
}
