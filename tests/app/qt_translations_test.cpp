// Qt's own texts in the window's language: the buttons of the message boxes
// and the file dialog, which Qt would otherwise show in English.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QTranslator>

#include "app/qt_translations.h"

namespace verode::app {
namespace {

// One character from U+4E00 to U+9FFF, both ends included, is enough, so a label may mix in Latin
// shortcut letters. Full-width punctuation such as U+FF1A lies outside the range and does not
// count; empty text gives false.
bool HasChinese(const QString& text) {
    for (const QChar c : text) {
        if (c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF) {
            return true;
        }
    }
    return false;
}

TEST(QtTranslationsTest, BoxButtonsAndFileDialogReadChinese) {
    // Installed before any box or dialog is built, because the widgets take their texts when they
    // are set up.
    QTranslator* translator = InstallQtChineseTranslations(*QCoreApplication::instance());
    ASSERT_NE(translator, nullptr);

    QMessageBox question(QMessageBox::Warning, QStringLiteral("提示信息"),
                         QStringLiteral("你确认要终止吗？"), QMessageBox::Yes | QMessageBox::No);
    QMessageBox notice(QMessageBox::Critical, QStringLiteral("提示信息"),
                       QStringLiteral("访问服务器失败，请检查网络！"), QMessageBox::Ok);
    for (QAbstractButton* button :
         {question.button(QMessageBox::Yes), question.button(QMessageBox::No),
          notice.button(QMessageBox::Ok)}) {
        ASSERT_NE(button, nullptr);
        EXPECT_TRUE(HasChinese(button->text())) << button->text().toStdString();
    }

    // Qt's own dialog, as on desktops without a native one.
    QFileDialog dialog;
    // A native dialog would have no Qt child widgets for the lookups below to find.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFile);
    for (const char* name : {"lookInLabel", "fileNameLabel", "fileTypeLabel"}) {
        auto* label = dialog.findChild<QLabel*>(QString::fromLatin1(name));
        ASSERT_NE(label, nullptr) << name;
        EXPECT_TRUE(HasChinese(label->text())) << name << ": " << label->text().toStdString();
    }
    auto* buttons = dialog.findChild<QDialogButtonBox*>();
    ASSERT_NE(buttons, nullptr);
    for (QAbstractButton* button : buttons->buttons()) {
        EXPECT_TRUE(HasChinese(button->text())) << button->text().toStdString();
    }

    // The application object outlives this test, so the translator is taken out before it is
    // deleted; later tests then see Qt's untranslated texts again.
    QCoreApplication::removeTranslator(translator);
    delete translator;
}

}  // namespace
}  // namespace verode::app
