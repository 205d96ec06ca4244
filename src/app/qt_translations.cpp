/*
 * Loads Qt's base catalogue from the library's own translations directory and installs it for the
 * application.
 */
#include "app/qt_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

namespace verode::app {

QTranslator* InstallQtChineseTranslations(QCoreApplication& application) {
    auto* translator = new QTranslator(&application);
    if (!translator->load(QStringLiteral("qtbase_zh_CN"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath)) ||
        !QCoreApplication::installTranslator(translator)) {
        // Deleting the translator also takes it off the application's list of children, so nothing
        // dangles there.
        delete translator;
        return nullptr;
    }
    return translator;
}

}  // namespace verode::app
