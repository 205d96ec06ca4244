// Logging in to the catalogue service and out again: one button whose
// caption says which of the two a click does.

#include <algorithm>

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>

#include "app/gbk_text.h"
#include "app/lb_button.h"
#include "app/main_window.h"
#include "net/service_protocol.h"
#include "run/account_login.h"

namespace verode::app {

namespace {

const QString kLogOutCaption = QStringLiteral("退出登录");
const QString kLogInCaption = QStringLiteral("登  录");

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
    lbMess1->setToolTip({});
    lbMess2->setText(QStringLiteral("户购买的数据已经使用完毕，则"));
    ShowAccountNotice(AnonymousAllowanceLine());
    edCode->setEnabled(true);
    edPass->setEnabled(true);
    btLogin->setText(kLogInCaption);
    edCode->clear();
    edPass->clear();
    edCode->setFocus();
}

void TVeRodeMain::ShowAccountNotice(const QString& notice) {
    // The notice ends where the group's frame begins. A longer one, such as a
    // daily limit of three digits or more, reaches further left into the
    // group's margin rather than through its frame.
    constexpr int kLeft = 24;
    constexpr int kRight = 204;
    lbMess3->setText(notice);
    const int width = std::max(kRight - kLeft, lbMess3->fontMetrics().horizontalAdvance(notice));
    const int left = std::max(0, kRight - width);
    lbMess3->setGeometry(left, lbMess3->y(), kRight - left, lbMess3->height());
}

QString TVeRodeMain::AnonymousAllowanceLine() const {
    return QStringLiteral("每天最多只能下载%1条图书数据。").arg(m_settings.anonymousDailyLimit);
}

void TVeRodeMain::LogIn() {
    const run::LoginAttempt attempt =
        run::AttemptLogin(m_fetcher, net::ServiceBaseAddress(m_settings.serviceHost),
                          ToGbk(edCode->text()), ToGbk(edPass->text()), m_trouble.get());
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
    lbMess1->setToolTip(lbMess1->text());
    ShowAccountNotice(FromGbk(run::AccountDateLine(attempt.date)));
    lbMess2->setText(FromGbk(run::AccountAllowanceLine(attempt.remaining)));
    edCode->setEnabled(false);
    edPass->setEnabled(false);
    m_login.code = attempt.code;
    m_login.password = attempt.password;
    m_login.loggedIn = true;
    btLogin->setText(kLogOutCaption);
}

}  // namespace verode::app
