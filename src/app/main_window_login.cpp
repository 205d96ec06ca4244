// Logging in to the catalogue service and out again: one button whose
// caption says which of the two a click does.

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>

#include "app/lb_button.h"
#include "app/main_window.h"
#include "net/service_protocol.h"
#include "run/account_login.h"
#include "text/codepage.h"

namespace verode::app {

namespace {

const QString kLogOutCaption = QStringLiteral("退出登录");
const QString kLogInCaption = QStringLiteral("登  录");

QString FromGbk(std::string_view gbk) {
    const std::string utf8 = text::GbkToUtf8(gbk);
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

std::string ToGbk(const QString& text) {
    return text::Utf8ToGbk(text.toUtf8().toStdString());
}

}  // namespace

void TVeRodeMain::btLoginClick() {
    // Whatever follows, the credentials of an earlier login are gone.
    m_login.code.clear();
    m_login.password.clear();
    if (btLogin->text() == kLogOutCaption) {
        LogOut();
    } else {
        LogIn();
    }
}

void TVeRodeMain::LogOut() {
    m_login.loggedIn = false;
    lbMess1->setText(QStringLiteral("用户没有登录、试用期已过或用"));
    lbMess2->setText(QStringLiteral("户购买的数据已经使用完毕，则"));
    lbMess3->setText(QStringLiteral("每天最多只能下载20条图书数据。"));
    edCode->setEnabled(true);
    edPass->setEnabled(true);
    btLogin->setText(kLogInCaption);
    edCode->clear();
    edPass->clear();
    edCode->setFocus();
}

void TVeRodeMain::LogIn() {
    const run::LoginAttempt attempt =
        run::AttemptLogin(m_fetcher, net::ServiceBaseAddress(m_settings.serviceHost),
                          ToGbk(edCode->text()), ToGbk(edPass->text()));
    if (!attempt.accepted) {
        ShowErrorBox(FromGbk(attempt.message));
        if (attempt.focus == run::LoginFocus::Code) {
            edCode->setFocus();
        } else if (attempt.focus == run::LoginFocus::Password) {
            edPass->setFocus();
        }
        return;
    }
    m_login.remaining = attempt.remaining;
    lbMess1->setText(FromGbk(run::AccountNameLine(attempt.name)));
    lbMess3->setText(FromGbk(run::AccountDateLine(attempt.date)));
    lbMess2->setText(FromGbk(run::AccountAllowanceLine(attempt.remaining)));
    edCode->setEnabled(false);
    edPass->setEnabled(false);
    m_login.code = attempt.code;
    m_login.password = attempt.password;
    m_login.loggedIn = true;
    btLogin->setText(kLogOutCaption);
}

}  // namespace verode::app
