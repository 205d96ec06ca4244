/*
 * Turns a failed load of the installed settings into an error box carrying the loader's own text,
 * and a good one into the value returned.
 */
#include "app/startup_settings.h"

#include "settings/config_files.h"

namespace verode::app {

std::optional<Settings> LoadStartupSettings(Desktop& desktop) {
    LoadedSettings loaded = LoadInstalledSettings();
    if (!loaded) {
        desktop.ShowMessageBox(nullptr,
                               {QStringLiteral("提示信息"),
                                QStringLiteral("设置有误，程序无法启动：\n") +
                                    QString::fromUtf8(loaded.error.data(),
                                                      static_cast<qsizetype>(loaded.error.size())),
                                BoxButtons::Ok, BoxIcon::Error, BoxAnswer::Ok});
        return std::nullopt;
    }
    // A member is not moved by a plain return: without std::move the settings would be copied.
    return std::move(loaded.settings);
}

}  // namespace verode::app
