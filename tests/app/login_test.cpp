// The login group against a fake catalogue service on loopback: every answer
// the service may give, what the window shows for it, and the logout.

#include <gtest/gtest.h>

#include <cstring>

#include <QApplication>
#include <QFontInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include "fake_services.h"
#include "text/codepage.h"
#include "window_fixture.h"

namespace verode::app::testing {
namespace {

// The two blanks between the characters are part of the caption, and comparisons include them.
const QString kLogInCaption = QStringLiteral("登  录");
const QString kLogOutCaption = QStringLiteral("退出登录");

// The request target the fake should have received. The values go in without percent-encoding, so
// this suits only codes and passwords that need none.
std::string LoginTarget(std::string_view code, std::string_view pass) {
    return "/VeRode.asp?fun=login&code=" + std::string(code) + "&pass=" + std::string(pass);
}

// Gives each test a window connected to the fake service, and access to its controls by object
// name. The text helpers return UTF-8, so results compare directly with the literals in the
// tables.
class LoginTest : public WindowTest {
protected:
    void SetUp() override {
        WindowTest::SetUp();
        Open(TestSettings());
    }

    // A fresh window that talks to the fake, with the keyboard focus in it.
    void Open(Settings base) {
        // The settings are a copy, so the caller's stay unchanged; the host has to be in place
        // before OpenWindow receives them.
        base.serviceHost = catalogue.Host();
        OpenWindow(base);
        window->activateWindow();
        // Without an active window no widget holds the keyboard focus, and the checks through
        // Focused() would fail. A failed assertion here leaves only this helper, not the test that
        // called it.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
        // Tests call Open repeatedly with the same fake desktop, so each new window starts with an
        // empty record of boxes.
        desktop.boxes.clear();
    }

    // Types at the cursor, one key event per character, adding to what the field holds. The mouse
    // reason matters: focus arriving by Tab selects the old text, and typing would then replace
    // it.
    void Type(const char* name, const QString& typed) {
        auto* edit = Control<QLineEdit>(name);
        edit->setFocus(Qt::MouseFocusReason);
        QTest::keyClicks(edit, typed);
    }

    std::string Text(const char* name) {
        // Line edits and labels share no common text() method. What is not a line edit is taken
        // for a label.
        if (auto* edit = qobject_cast<QLineEdit*>(Control<QWidget>(name))) {
            return edit->text().toStdString();
        }
        return Control<QLabel>(name)->text().toStdString();
    }

    std::string Focused() const {
        const QWidget* focused = QApplication::focusWidget();
        return focused == nullptr ? "" : focused->objectName().toStdString();
    }

    std::string Caption() {
        // Reads the caption as a Qt property, so the button's own class need not be known here.
        return Control<QWidget>("btLogin")->property("text").toString().toStdString();
    }

    // Shared by all windows that one test opens, so its list of request targets grows from case to
    // case.
    test::FakeCatalogue catalogue;
};

TEST_F(LoginTest, RefusedLoginsSayWhyAndLeaveTheWindowLoggedOut) {
    struct Case {
        const char* what;
        // A plain string supplies just the body; the first case also sets the status to 500.
        test::ScriptedAnswer answer;  // UTF-8 here, sent in GBK
        const char* box;
        const char* focus;  // the click leaves the focus on the button
    };
    // The cases follow the checks on an answer. "[OK" is shorter than the marker and counts as a
    // failed request, while a longer answer that does not begin with "[OK]" is reported as a
    // network problem. After the marker, the text before the first bar is the allowance:
    // "[OK]Reader" has no bar, so the message quotes an empty value.
    const Case cases[] = {
        {"request failed", {"[OK]30|Reader|2027-12-31", 500}, "登录失败，请重试！", "btLogin"},
        {"shorter than the marker", "[OK", "登录失败，请重试！", "btLogin"},
        {"no success marker", "<html>busy</html>", "访问服务器失败，请检查网络！", "btLogin"},
        {"marker not at the start", " [OK]30|Reader|2027-12-31", "访问服务器失败，请检查网络！",
         "btLogin"},
        {"no such code", "[OK]CODE", "用户代码错误！", "edCode"},
        {"wrong password", "[OK]PASS", "用户密码错误！", "edPass"},
        {"account barred", "[OK]NOT", "用户禁止使用！", "edCode"},
        {"account expired", "[OK]END|2024-06-30", "用户有效期已过[2024-06-30]！", "edCode"},
        {"expired without a date", "[OK]END|", "用户有效期已过[]！", "edCode"},
        // Not one of the refusals: the allowance does not read as a number.
        {"payload merely beginning with NOT", "[OK]NOTE|x|2027-12-31",
         "服务器返回的剩余条数不是整数：[NOTE]", "btLogin"},
        {"allowance with a trailing blank", "[OK]30 |Reader|2027-12-31",
         "服务器返回的剩余条数不是整数：[30 ]", "btLogin"},
        {"payload without any bar", "[OK]Reader", "服务器返回的剩余条数不是整数：[]", "btLogin"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Open(TestSettings());
        // The body is converted to GBK, the encoding the window expects from the service; the
        // status passes through unchanged.
        catalogue.AnswerLogin({text::Utf8ToGbk(c.answer.body), c.answer.status});
        Type("edCode", QStringLiteral(" reader "));
        Type("edPass", QStringLiteral("s3cret"));

        Click("btLogin");

        // The request carries the code without the blanks typed round it, although the field still
        // shows them further down. The last target is the one this click sent.
        EXPECT_EQ(catalogue.Targets().back(), LoginTarget("reader", "s3cret"));
        ASSERT_EQ(desktop.boxes.size(), 1u);
        // Comparing the whole request checks the title, buttons, icon and default answer along
        // with the message.
        EXPECT_EQ(desktop.boxes[0],
                  (MessageBoxRequest{QStringLiteral("提示信息"), QString::fromUtf8(c.box),
                                     BoxButtons::Ok, BoxIcon::Error, BoxAnswer::Ok}));
        EXPECT_EQ(Focused(), c.focus);

        EXPECT_EQ(Caption(), kLogInCaption.toStdString());
        // One sentence runs across the three labels. A new window speaks of validity here, in
        // other words than after a logout.
        EXPECT_EQ(Text("lbMess1"), "用户没有登录、有效期已过或用");
        EXPECT_EQ(Text("lbMess2"), "户购买的数据已经使用完毕，则");
        EXPECT_EQ(Text("lbMess3"), "每天最多只能下载20条图书数据。");
        EXPECT_TRUE(Control<QWidget>("edCode")->isEnabled());
        EXPECT_TRUE(Control<QWidget>("edPass")->isEnabled());
        EXPECT_EQ(Text("edCode"), " reader ");
        EXPECT_EQ(Text("edPass"), "s3cret");

        // A refused attempt must leave no credentials in the login state, even though the fields
        // keep them for another try.
        EXPECT_FALSE(window->Login().loggedIn);
        EXPECT_EQ(window->Login().code, "");
        EXPECT_EQ(window->Login().password, "");
        EXPECT_EQ(window->Login().remaining, 0);
    }
}

TEST_F(LoginTest, AcceptedLoginShowsTheAccountAndKeepsTheCredentials) {
    struct Case {
        const char* what;
        const char* code;  // as typed
        const char* pass;
        const char* answer;  // UTF-8 here, sent in GBK
        const char* sent;
        const char* nameLine;
        const char* allowanceLine;
        const char* dateLine;
        std::int32_t remaining;
        const char* storedCode;
        const char* storedPass;
    };
    // The first field is the allowance and the last one the date, so "7|2026-12-31" leaves the
    // name empty. Of "2026-12-31 10:20:30" only the part before the blank is shown. An allowance
    // of " +12" reads as 12, whereas a trailing blank, as in "30 ", is refused in the test above.
    const Case cases[] = {
        {"time of day after the date, blanks round the code", "  reader  ", "s3cret",
         "[OK]25|张三图书馆|2026-12-31 10:20:30", "fun=login&code=reader&pass=s3cret",
         "用户名称：张三图书馆", "剩余条数：25", "有效日期：2026-12-31", 25, "reader", "s3cret"},
        {"one bar only: no name", "reader", "s3cret", "[OK]7|2026-12-31",
         "fun=login&code=reader&pass=s3cret", "用户名称：", "剩余条数：7", "有效日期：2026-12-31",
         7, "reader", "s3cret"},
        {"nothing left to download", "reader", "s3cret", "[OK]0|Reader|2027-01-01",
         "fun=login&code=reader&pass=s3cret", "用户名称：Reader", "剩余条数：0",
         "有效日期：2027-01-01", 0, "reader", "s3cret"},
        {"blank code and password are sent as they are", "   ", "", "[OK]5|Guest|2027-01-01",
         "fun=login&code=&pass=", "用户名称：Guest", "剩余条数：5", "有效日期：2027-01-01", 5, "",
         ""},
        {"allowance with a leading blank and a sign", "reader", "s3cret",
         "[OK] +12|Reader|2027-01-01", "fun=login&code=reader&pass=s3cret", "用户名称：Reader",
         "剩余条数：12", "有效日期：2027-01-01", 12, "reader", "s3cret"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Open(TestSettings());
        catalogue.AnswerLogin(text::Utf8ToGbk(c.answer));
        Type("edCode", QString::fromUtf8(c.code));
        Type("edPass", QString::fromUtf8(c.pass));

        Click("btLogin");

        EXPECT_EQ(catalogue.Targets().back(), "/VeRode.asp?" + std::string(c.sent));
        EXPECT_TRUE(desktop.boxes.empty());
        EXPECT_EQ(Text("lbMess1"), c.nameLine);
        EXPECT_EQ(Text("lbMess2"), c.allowanceLine);
        EXPECT_EQ(Text("lbMess3"), c.dateLine);
        EXPECT_EQ(Caption(), kLogOutCaption.toStdString());
        // The fields keep what was typed, blanks included, but take no input.
        EXPECT_FALSE(Control<QWidget>("edCode")->isEnabled());
        EXPECT_FALSE(Control<QWidget>("edPass")->isEnabled());
        EXPECT_EQ(Text("edCode"), c.code);
        EXPECT_EQ(Text("edPass"), c.pass);
        // displayText() is what the field paints: one asterisk for each character. Counting bytes
        // with strlen is enough because these passwords are ASCII.
        EXPECT_EQ(Control<QLineEdit>("edPass")->displayText().toStdString(),
                  std::string(std::strlen(c.pass), '*'));
        EXPECT_EQ(Focused(), "btLogin");

        EXPECT_TRUE(window->Login().loggedIn);
        // The stored code is the trimmed one that was sent, not the text in the field: "  reader
        // " is kept as "reader", and three blanks as an empty code.
        EXPECT_EQ(window->Login().code, c.storedCode);
        EXPECT_EQ(window->Login().password, c.storedPass);
        EXPECT_EQ(window->Login().remaining, c.remaining);
    }
}

TEST_F(LoginTest, EnterLogsInFromThePasswordOrTheFocusedButton) {
    // Scripted once, the answer serves both rounds of the loop.
    catalogue.AnswerLogin(text::Utf8ToGbk("[OK]25|张三图书馆|2026-12-31"));
    for (const bool onTheButton : {false, true}) {
        SCOPED_TRACE(onTheButton ? "Enter on the login button" : "Enter after the password");
        Open(TestSettings());
        Type("edCode", "reader");
        Type("edPass", "s3cret");
        if (onTheButton) {
            auto* button = Control<QWidget>("btLogin");
            button->setFocus(Qt::TabFocusReason);
            QTest::keyClick(button, Qt::Key_Return);
        } else {
            QTest::keyClick(Control<QLineEdit>("edPass"), Qt::Key_Return);
        }
        // This also shows that the key acted once: a second click on the button would have logged
        // out again and brought back the first caption.
        EXPECT_EQ(Caption(), kLogOutCaption.toStdString());
    }
    // One request for each of the two rounds, counted on the fake that both windows used.
    EXPECT_EQ(catalogue.Targets().size(), 2u);
}

TEST_F(LoginTest, ALongAccountNameIsShortenedVisiblyAndShownWholeOnHover) {
    const std::string name = "北京师范大学图书馆中文图书采访编目部第二编目组";
    catalogue.AnswerLogin(text::Utf8ToGbk("[OK]25|" + name + "|2026-12-31"));
    Type("edCode", "reader");
    Type("edPass", "s3cret");
    QTest::mouseClick(Control<QWidget>("btLogin"), Qt::LeftButton);
    auto* label = Control<QLabel>("lbMess1");
    // The label keeps the full text and shortens it only when painting, so both text() and the
    // tooltip must hold the whole name.
    EXPECT_EQ(label->text().toStdString(), "用户名称：" + name);
    EXPECT_EQ(label->toolTip().toStdString(), "用户名称：" + name);
    // What it paints: its start and its end, around an ellipsis.
    const QString shown = label->fontMetrics().elidedText(label->text(), Qt::ElideMiddle,
                                                          label->contentsRect().width());
    // U+2026 is the ellipsis that elidedText puts in place of the middle. Requiring it also proves
    // that the name really was too wide for the label.
    EXPECT_TRUE(shown.startsWith(QStringLiteral("用户名称：")) &&
                shown.endsWith(QStringLiteral("第二编目组")) && shown.contains(QChar(0x2026)))
        << shown.toStdString();
}

TEST_F(LoginTest, LogoutForgetsTheAccountWithoutAskingTheService) {
    // No answer is scripted, so this login relies on the fake's default answer accepting these
    // credentials; the caption check below confirms it.
    Type("edCode", QStringLiteral("reader"));
    Type("edPass", QStringLiteral("s3cret"));
    Click("btLogin");
    ASSERT_EQ(Caption(), kLogOutCaption.toStdString());
    // Taken after the login and before the second click, so any difference later would be a
    // request made by the logout.
    const std::size_t requestsBefore = catalogue.Targets().size();

    Click("btLogin");

    EXPECT_EQ(catalogue.Targets().size(), requestsBefore);
    EXPECT_TRUE(desktop.boxes.empty());
    EXPECT_EQ(Caption(), kLogInCaption.toStdString());
    // After a logout the notice speaks of a trial period, not of validity.
    EXPECT_EQ(Text("lbMess1"), "用户没有登录、试用期已过或用");
    EXPECT_EQ(Text("lbMess2"), "户购买的数据已经使用完毕，则");
    EXPECT_EQ(Text("lbMess3"), "每天最多只能下载20条图书数据。");
    EXPECT_TRUE(Control<QWidget>("edCode")->isEnabled());
    EXPECT_TRUE(Control<QWidget>("edPass")->isEnabled());
    EXPECT_EQ(Text("edCode"), "");
    EXPECT_EQ(Text("edPass"), "");
    EXPECT_EQ(Focused(), "edCode");
    EXPECT_FALSE(window->Login().loggedIn);
    EXPECT_EQ(window->Login().code, "");
    EXPECT_EQ(window->Login().password, "");
    // The logout clears the credentials but keeps the allowance, here the 30 granted by the fake's
    // default answer.
    EXPECT_EQ(window->Login().remaining, 30);

    // A refused login after the logout leaves the notice as the logout set it.
    Type("edCode", QStringLiteral("reader"));
    Type("edPass", QStringLiteral("wrong"));
    // The fake is still unscripted and refuses this password itself. The focus moves to edPass, as
    // in the wrong-password case above.
    Click("btLogin");
    EXPECT_EQ(Text("lbMess1"), "用户没有登录、试用期已过或用");
    EXPECT_EQ(Focused(), "edPass");
    EXPECT_EQ(window->Login().remaining, 30);

    // The next successful login replaces the allowance kept from the last.
    catalogue.AnswerLogin("[OK]8|Reader|2027-12-31");
    // The fields still hold "reader" and "wrong" from the refused attempt. The scripted answer
    // accepts them regardless, which is why "wrong" is the stored password below.
    Click("btLogin");
    EXPECT_EQ(Caption(), kLogOutCaption.toStdString());
    EXPECT_EQ(Text("lbMess2"), "剩余条数：8");
    EXPECT_EQ(window->Login().remaining, 8);
    EXPECT_EQ(window->Login().password, "wrong");
}

// Every text of the window, the typed code among them, is in the window's own
// face and size, logged in or not.
// The notice must not promise another number than the service grants.
TEST_F(LoginTest, NoticeStatesTheAnonymousDailyLimitOfTheSettings) {
    struct Case {
        int limit;
        const char* notice;
    };
    const Case cases[] = {{20, "每天最多只能下载20条图书数据。"},
                          {500, "每天最多只能下载500条图书数据。"},
                          {0, "每天最多只能下载0条图书数据。"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.limit);
        Settings limited = TestSettings();
        limited.anonymousDailyLimit = c.limit;
        Open(limited);
        EXPECT_EQ(Text("lbMess3"), c.notice) << "at start";
        auto* notice = Control<QLabel>("lbMess3");
        // Compares the text's width in pixels with the label's, so a longer number such as 500
        // cannot be cut off.
        EXPECT_LE(notice->fontMetrics().horizontalAdvance(notice->text()), notice->width());
        EXPECT_LE(notice->geometry().right(), 203) << "inside the group's frame";

        Type("edCode", QStringLiteral("reader"));
        Type("edPass", QStringLiteral("s3cret"));
        Click("btLogin");
        // Makes sure the login replaced the notice. Had it failed, the next click would be another
        // login attempt and the check after it would not test a logout.
        ASSERT_NE(Text("lbMess3"), c.notice);
        Click("btLogin");
        EXPECT_EQ(Text("lbMess3"), c.notice) << "after a logout";
    }
}

TEST_F(LoginTest, EveryControlWritesInTheWindowFont) {
    // QFontInfo describes the font actually in use after matching, while QFont holds only what was
    // asked for. A control that fell back to another face is therefore noticed.
    const QFontInfo expected(window->font());
    const auto expectWindowFont = [&] {
        // findChildren searches the whole tree below the window, so controls nested inside groups
        // are covered too.
        for (const QWidget* widget : window->findChildren<QWidget*>()) {
            if (widget->objectName().isEmpty()) {
                continue;  // parts of a control, such as a list's scroll bars
            }
            SCOPED_TRACE(widget->objectName().toStdString());
            const QFontInfo actual(widget->font());
            EXPECT_EQ(actual.family().toStdString(), expected.family().toStdString());
            EXPECT_EQ(actual.pixelSize(), expected.pixelSize());
        }
    };
    {
        SCOPED_TRACE("logged out");
        expectWindowFont();
    }
    // Logging in changes several texts and disables the two fields, so the fonts are checked again
    // in that state.
    Type("edCode", QStringLiteral("reader"));
    Type("edPass", QStringLiteral("s3cret"));
    Click("btLogin");
    ASSERT_EQ(Caption(), kLogOutCaption.toStdString());
    {
        SCOPED_TRACE("logged in");
        expectWindowFont();
    }
}

// What a cataloguer sees once logged in, with this build's own texts.
TEST_F(LoginTest, ScreenshotAfterLogin) {
    // The default settings give the picture its real texts; Open still replaces the service host
    // with the fake's.
    Settings shown = DefaultSettings();
    shown.opacHost = "127.0.0.1:9";
    Open(shown);
    catalogue.AnswerLogin(text::Utf8ToGbk("[OK]120|市图书馆采编部|2027-12-31"));
    Type("edCode", QStringLiteral("reader"));
    Type("edPass", QStringLiteral("s3cret"));
    Click("btLogin");
    ASSERT_EQ(Caption(), kLogOutCaption.toStdString());

    const QImage shot = window->grab().toImage();
    // grab() returns device pixels, so the logical size is scaled: at a ratio of 2 the image
    // measures 1232 by 636.
    ASSERT_EQ(shot.size(), QSize(616, 318) * shot.devicePixelRatio());
    const QString path = QStringLiteral(VERODE_SCREENSHOT_DIR "/window-logged-in.png");
    // save() reports a missing or unwritable directory only by returning false, so the path is
    // printed with the failure.
    EXPECT_TRUE(shot.save(path, "PNG")) << path.toStdString();
}

}  // namespace
}  // namespace verode::app::testing
