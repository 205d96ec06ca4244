#pragma once

class QCoreApplication;
class QTranslator;

namespace verode::app {

// Puts Qt's own texts (file dialogs, message-box buttons) in Chinese to match
// the window, whatever the desktop's locale. Returns the translator, owned by
// `application`, or nullptr when Qt's Chinese catalogue is not installed and
// those texts stay in English.
QTranslator* InstallQtChineseTranslations(QCoreApplication& application);

}  // namespace verode::app
