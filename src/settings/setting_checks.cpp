/*
 * Judges single setting values before they are stored, answering with nothing for a usable value
 * and with the reason otherwise. The two host checks deal with the scheme first and leave the rest
 * to one shared check of host and port. The file check opens the file to learn whether it can be
 * read, and the text check also converts, handing the GBK bytes back to its caller.
 */
#include "settings/setting_checks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "text/byte_string.h"
#include "text/codepage.h"

namespace verode {

namespace {

bool StartsWithNoCase(std::string_view s, std::string_view lowerPrefix) {
    if (s.size() < lowerPrefix.size()) {
        return false;
    }
    for (std::size_t i = 0; i < lowerPrefix.size(); ++i) {
        const char c = s[i] >= 'A' && s[i] <= 'Z' ? static_cast<char>(s[i] - 'A' + 'a') : s[i];
        if (c != lowerPrefix[i]) {
            return false;
        }
    }
    return true;
}

bool IsHostNameByte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_';
}

bool IsControlByte(char c) {
    // Where char is signed, a UTF-8 byte such as 0xE4 is negative and would pass for a control
    // byte without this cast.
    const auto b = static_cast<unsigned char>(c);
    return b < 0x20 || b == 0x7F;
}

// host[:port] with the host made of name bytes only: a blank, "/", "?", "@"
// or anything outside ASCII cannot be part of the address the tool builds.
std::optional<std::string> CheckHostAndPort(std::string_view value) {
    // The first colon ends the host, so in "a:80:90" the port is "80:90" and is refused for not
    // being all digits.
    const std::size_t colon = value.find(':');
    const std::string_view host = value.substr(0, colon);
    if (host.empty()) {
        return "缺少主机名";
    }
    if (!IsHostNameByte(host.front()) || host.front() == '-' || host.front() == '.') {
        return "主机名应以字母或数字开头";
    }
    for (const char c : host) {
        if (!IsHostNameByte(c)) {
            return c == '/' || c == '?' || c == '#' ? "只能是主机名和端口，不能带路径或查询"
                                                    : "主机名中有不可用的字符";
        }
    }
    if (colon == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view port = value.substr(colon + 1);
    const bool digitsOnly =
        !port.empty() && port.find_first_not_of("0123456789") == std::string_view::npos;
    // Five digits are enough for 65535 and cannot overflow 32 bits; a value such as 99999 gets
    // through here and is stopped by the range test below.
    const std::optional<std::int32_t> number =
        digitsOnly && port.size() <= 5 ? text::parseInt(port) : std::nullopt;
    if (!number || *number < 1 || *number > 65535) {
        return port.find_first_of("/?#") != std::string_view::npos
                   ? "只能是主机名和端口，不能带路径或查询"
                   : "端口应为 1 到 65535 的整数";
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> CheckServiceHost(std::string_view value) {
    constexpr std::string_view kHttps = "https://";
    if (StartsWithNoCase(value, kHttps)) {
        return CheckHostAndPort(value.substr(kHttps.size()));
    }
    if (StartsWithNoCase(value, "http://")) {
        return "不要写 http://，只写主机名[:端口]；要用 TLS 时写 https://";
    }
    if (value.find("://") != std::string_view::npos) {
        return "只接受 https:// 开头或不带协议的主机名";
    }
    return CheckHostAndPort(value);
}

std::optional<std::string> CheckOpacHost(std::string_view value) {
    // A bare host means http, as the OPAC has always been asked.
    for (const std::string_view scheme :
         {std::string_view("http://"), std::string_view("https://")}) {
        if (StartsWithNoCase(value, scheme)) {
            return CheckHostAndPort(value.substr(scheme.size()));
        }
    }
    if (value.find("://") != std::string_view::npos) {
        return "只接受 http:// 或 https:// 开头或不带协议的主机名";
    }
    return CheckHostAndPort(value);
}

std::optional<std::string> CheckReadableFile(std::string_view value) {
    if (value.empty()) {
        return std::nullopt;
    }
    const std::string path(value);
    // Without blocking: a pipe under that name must not hold the program.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        return "无法读取（" + std::string(std::strerror(errno)) + "）";
    }
    struct stat status {};
    // The handle already open is examined, not the path again, so the answer is about the very
    // file that was opened. A folder can be opened for reading too and is turned away here.
    const bool regular = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    ::close(fd);
    if (!regular) {
        return "不是普通文件";
    }
    return std::nullopt;
}

std::optional<std::string> CheckWholeNumber(std::string_view value, int lowest, int highest) {
    // Signs and blanks are ruled out before parsing, so "+5" and " 5" are refused even where 5 is
    // in range.
    const bool digitsOnly =
        !value.empty() && value.find_first_not_of("0123456789") == std::string_view::npos;
    const std::optional<std::int32_t> number = digitsOnly ? text::parseInt(value) : std::nullopt;
    if (!number || *number < lowest || *number > highest) {
        return "应为 " + std::to_string(lowest) + " 到 " + std::to_string(highest) + " 的整数";
    }
    return std::nullopt;
}

std::optional<std::string> CheckCatalogueText(std::string_view value, std::string& gbk) {
    for (const char c : value) {
        if (IsControlByte(c)) {
            return "不能含控制字符";
        }
    }
    std::string converted = text::Utf8ToGbk(value);
    // An empty result from a value that was not empty marks a failed conversion; an empty value is
    // no failure.
    if (converted.empty() && !value.empty()) {
        return "不是有效的 UTF-8 文本";
    }
    // Utf8ToGbk writes "?" for what GBK lacks; storing that would put a wrong
    // name into every record, so only a faithful round trip is accepted.
    if (text::GbkToUtf8(converted) != value) {
        return "含有 GBK 无法表示的字符";
    }
    // `gbk` is written only here, after the last test, so a refused value leaves the caller's text
    // as it was. StoreContact relies on this.
    gbk = std::move(converted);
    return std::nullopt;
}

}  // namespace verode
