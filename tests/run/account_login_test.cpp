/*
 * Feeds the login a fetcher that answers from a table and checks what it makes of the service's
 * text: accepted or not, message, input field to focus, name, date and allowance. Texts inside the
 * program are GBK, so the tables hold UTF-8 and are converted on the way in and out. For failed
 * requests the fetcher also notes the error in a FetchTrouble, which the login consults when it
 * words its message.
 */
#include "run/account_login.h"

#include <gtest/gtest.h>

#include "text/codepage.h"

namespace verode::run {
namespace {

TEST(AttemptLogin, ReadsEveryAnswerOfTheService) {
    struct Case {
        const char* answer;
        bool accepted;
        const char* message;  // UTF-8
        LoginFocus focus;
        // Refused cases leave these three at their defaults, which is also what a refused attempt
        // has to hold.
        const char* name = "";
        const char* date = "";
        std::int32_t remaining = 0;
    };
    // The marker is compared exactly: answers shorter than it ask for another try, while a wrong
    // case or a leading blank reads as an unreachable service. Keywords must match whole, so NOTE
    // and "CODE " are taken for a count and fail as one. The text before the first '|' is the
    // count, and without a '|' the message shows empty brackets. With only two parts the second is
    // the date and the name stays empty; a time after the date is dropped.
    const Case cases[] = {
        {"", false, "登录失败，请重试！", LoginFocus::Unchanged},
        {"[OK", false, "登录失败，请重试！", LoginFocus::Unchanged},
        {"[ok]CODE", false, "访问服务器失败，请检查网络！", LoginFocus::Unchanged},
        {" [OK]CODE", false, "访问服务器失败，请检查网络！", LoginFocus::Unchanged},
        {"[OK]CODE", false, "用户代码错误！", LoginFocus::Code},
        {"[OK]PASS", false, "用户密码错误！", LoginFocus::Password},
        {"[OK]NOT", false, "用户禁止使用！", LoginFocus::Code},
        {"[OK]END|2026-01-31", false, "用户有效期已过[2026-01-31]！", LoginFocus::Code},
        {"[OK]END|", false, "用户有效期已过[]！", LoginFocus::Code},
        {"[OK]120|张三|2027-12-31 10:30:00", true, "", LoginFocus::Unchanged, "张三", "2027-12-31",
         120},
        {"[OK]0|Reader|2027-12-31", true, "", LoginFocus::Unchanged, "Reader", "2027-12-31", 0},
        {"[OK]7|2027-12-31", true, "", LoginFocus::Unchanged, "", "2027-12-31", 7},
        {"[OK]NOTE", false, "服务器返回的剩余条数不是整数：[]", LoginFocus::Unchanged},
        {"[OK]CODE ", false, "服务器返回的剩余条数不是整数：[]", LoginFocus::Unchanged},
        {"[OK]", false, "服务器返回的剩余条数不是整数：[]", LoginFocus::Unchanged},
        {"[OK]x1|A|B", false, "服务器返回的剩余条数不是整数：[x1]", LoginFocus::Unchanged},
    };
    for (const Case& c : cases) {
        std::vector<std::string> urls;
        const net::PageFetcher fetcher = [&](std::string_view url, bool fromUtf8) {
            urls.emplace_back(url);
            // The login must not ask for conversion from UTF-8, as the service answers in GBK.
            EXPECT_FALSE(fromUtf8);
            return text::Utf8ToGbk(c.answer);
        };
        const LoginAttempt attempt =
            AttemptLogin(fetcher, "http://svc/VeRode.asp?", " reader ", "\tp w\t");
        // One request for each attempt, whatever the answer. Fatal, as urls[0] is read next.
        ASSERT_EQ(urls.size(), 1u);
        // Blanks and tabs around the credentials go, while the blank inside the password stays and
        // is escaped.
        EXPECT_EQ(urls[0], "http://svc/VeRode.asp?fun=login&code=reader&pass=p%20w");
        EXPECT_EQ(attempt.accepted, c.accepted) << c.answer;
        EXPECT_EQ(text::GbkToUtf8(attempt.message), c.message) << c.answer;
        EXPECT_EQ(attempt.focus, c.focus) << c.answer;
        EXPECT_EQ(text::GbkToUtf8(attempt.name), c.name) << c.answer;
        EXPECT_EQ(attempt.date, c.date) << c.answer;
        EXPECT_EQ(attempt.remaining, c.remaining) << c.answer;
        // Credentials survive only an accepted login, and then trimmed.
        EXPECT_EQ(attempt.code, c.accepted ? "reader" : "") << c.answer;
        EXPECT_EQ(attempt.password, c.accepted ? "p w" : "") << c.answer;
    }
}

TEST(AccountLines, PutTheirPrefixBeforeTheValue) {
    EXPECT_EQ(text::GbkToUtf8(AccountNameLine(text::Utf8ToGbk("张三"))), "用户名称：张三");
    // A negative allowance is printed as it is, not raised to zero.
    EXPECT_EQ(text::GbkToUtf8(AccountAllowanceLine(-1)), "剩余条数：-1");
    EXPECT_EQ(text::GbkToUtf8(AccountDateLine("2027-12-31")), "有效日期：2027-12-31");
}

TEST(AttemptLogin, NamesACertificateTheToolRefusedAndNothingElse) {
    struct Case {
        const char* name;
        net::FetchError error;
        const char* message;  // UTF-8
    };
    const Case cases[] = {
        {"an untrusted certificate is named, with the setting that mends it", net::FetchError::Tls,
         "登录失败，请重试！\n服务器的证书不受信任或握手失败：SSL certificate problem: "
         "self-signed certificate（信任其证书颁发机构：设置 ca_file）"},
        {"a service that cannot be reached keeps the plain words", net::FetchError::Connect,
         "登录失败，请重试！"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        net::FetchTrouble trouble;
        const net::PageFetcher fetcher = [&](std::string_view, bool) {
            net::FetchResult failed;
            failed.error = c.error;
            failed.detail = "SSL certificate problem: self-signed certificate";
            // Noted before the empty page is returned. Both errors give the same empty page, so
            // this note is what tells them apart.
            trouble.Note(failed);
            return std::string();
        };
        const LoginAttempt attempt =
            AttemptLogin(fetcher, "https://svc/VeRode.asp?", "reader", "pw", &trouble);
        EXPECT_FALSE(attempt.accepted);
        EXPECT_EQ(text::GbkToUtf8(attempt.message), c.message);
    }
}

}  // namespace
}  // namespace verode::run
