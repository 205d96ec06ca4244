/*
 * Performs one login against the service and words the result for the user in GBK. The typed
 * values are trimmed, sent through the caller's fetcher, and the parsed answer either fills the
 * attempt with account data or becomes a refusal with a message and a focus. The remaining
 * functions format the account lines from such data and share nothing with the login.
 */
#include "run/account_login.h"

#include "net/service_protocol.h"
#include "text/byte_string.h"
#include "text/codepage.h"

namespace verode::run {

// Empty unless the last fetch error was a TLS one, so callers can take an empty result as "nothing
// to add".
std::string MendableCause(const net::FetchTrouble* trouble) {
    if (trouble == nullptr || trouble->LastError() != net::FetchError::Tls) {
        return {};
    }
    // libcurl's words are ASCII; the hint names the setting that mends it.
    return text::Utf8ToGbk("服务器的证书不受信任或握手失败：" + trouble->LastDetail() +
                           "（信任其证书颁发机构：设置 ca_file）");
}

LoginAttempt AttemptLogin(const net::PageFetcher& fetcher, std::string_view serviceBaseAddress,
                          std::string_view typedCode, std::string_view typedPassword,
                          const net::FetchTrouble* trouble) {
    LoginAttempt attempt;
    // The request builder sends values as given, so trimming has to happen before it is called.
    attempt.code = text::trim(typedCode);
    attempt.password = text::trim(typedPassword);
    const net::LoginAnswer answer = net::ReadLoginAnswer(
        fetcher(net::BuildLoginRequest(serviceBaseAddress, attempt.code, attempt.password), false));

    // Each refusal passes through here, so none returns the typed code or password. `detail` is
    // appended unconverted and must already be GBK, as the service's bytes and MendableCause's
    // result are; the other two texts are UTF-8 literals.
    const auto refuse = [&](std::string_view utf8, LoginFocus focus, std::string_view detail = {},
                            std::string_view after = {}) {
        attempt.message = text::Utf8ToGbk(utf8) + std::string(detail) + text::Utf8ToGbk(after);
        attempt.focus = focus;
        attempt.code.clear();
        attempt.password.clear();
        return attempt;
    };
    switch (answer.outcome) {
        case net::LoginOutcome::LoginFailed:
            // `trouble` is read only after the fetch above. `cause` lives until the end of this if
            // statement, so the view handed to refuse stays valid.
            if (const std::string cause = MendableCause(trouble); !cause.empty()) {
                return refuse("登录失败，请重试！\n", LoginFocus::Unchanged, cause);
            }
            return refuse("登录失败，请重试！", LoginFocus::Unchanged);
        case net::LoginOutcome::ServerAccessFailed:
            return refuse("访问服务器失败，请检查网络！", LoginFocus::Unchanged);
        case net::LoginOutcome::NoSuchCode:
            return refuse("用户代码错误！", LoginFocus::Code);
        case net::LoginOutcome::WrongPassword:
            return refuse("用户密码错误！", LoginFocus::Password);
        case net::LoginOutcome::Barred:
            return refuse("用户禁止使用！", LoginFocus::Code);
        case net::LoginOutcome::Expired:
            return refuse("用户有效期已过[", LoginFocus::Code, answer.date, "]！");
        case net::LoginOutcome::Accepted:
            break;
    }
    // Accepted does not guarantee a readable number; without this check the dereference below
    // would be undefined.
    if (!answer.allowance) {
        return refuse("服务器返回的剩余条数不是整数：[", LoginFocus::Unchanged,
                      answer.allowanceText, "]");
    }
    attempt.accepted = true;
    attempt.remaining = *answer.allowance;
    attempt.name = answer.name;
    attempt.date = answer.date;
    return attempt;
}

// The run shows the allowance before every ISBN: convert the prefixes once.
std::string AccountNameLine(std::string_view name) {
    static const std::string prefix = text::Utf8ToGbk("用户名称：");
    // The name is joined as bytes, so it must already be GBK like the prefix.
    return prefix + std::string(name);
}

std::string AccountAllowanceLine(std::int32_t remaining) {
    static const std::string prefix = text::Utf8ToGbk("剩余条数：");
    return prefix + std::to_string(remaining);
}

std::string AccountDateLine(std::string_view date) {
    static const std::string prefix = text::Utf8ToGbk("有效日期：");
    return prefix + std::string(date);
}

}  // namespace verode::run
