/*
 * Turns a user code, password or name given as UTF-8 into GBK and refuses what breaks its rules.
 * Each check first calls ToGbk, then tests length and forbidden bytes on the GBK result. The
 * FieldCheck that comes back holds either the converted text or an error for the user, and callers
 * test it before using gbk.
 */
#include "admin/account_fields.h"

#include <algorithm>

#include "net/service_protocol.h"
#include "text/codepage.h"

namespace verode::service {

namespace {

bool IsControl(char c) {
    const auto b = static_cast<unsigned char>(c);
    // The cast keeps bytes from 0x80 up from turning negative and passing as below 0x20 where char
    // is signed.
    return b < 0x20 || b == 0x7F;
}

// The GBK form of `utf8`, or an error when some character has none.
FieldCheck ToGbk(std::string_view utf8, std::string_view what) {
    FieldCheck check;
    check.gbk = text::Utf8ToGbk(utf8);
    // Converting back catches characters that were replaced or dropped on the way; an empty result
    // from non-empty text is a failure too.
    if ((check.gbk.empty() && !utf8.empty()) || text::GbkToUtf8(check.gbk) != utf8) {
        check.error = std::string(what) + " holds characters that GBK cannot write";
        check.gbk.clear();
    }
    return check;
}

FieldCheck Fail(std::string error) {
    return FieldCheck{{}, std::move(error)};
}

}  // namespace

// Counts a byte from 0x81 up together with the one after it as one character: the five bytes 41 D6
// D0 CE C4 give 3. A lead byte at the very end still counts as one.
size_t GbkCharacterCount(std::string_view gbk) {
    size_t count = 0;
    for (size_t i = 0; i < gbk.size(); ++i) {
        if (static_cast<unsigned char>(gbk[i]) >= 0x81) {
            ++i;
        }
        ++count;
    }
    return count;
}

FieldCheck CheckAccountCode(std::string_view utf8) {
    FieldCheck check = ToGbk(utf8, "the user code");
    if (!check) {
        return check;
    }
    if (check.gbk.empty() || GbkCharacterCount(check.gbk) > kMaxCodeCharacters) {
        return Fail("the user code must have 1 to 16 characters");
    }
    // Going byte by byte is sound here, since the second byte of a GBK character is never below
    // 0x40 nor 0x7F.
    if (std::any_of(check.gbk.begin(), check.gbk.end(),
                    [](char c) { return IsControl(c) || c == ' '; })) {
        return Fail("the user code may hold no blanks or control characters");
    }
    if (check.gbk == net::kAnonymousUserCode) {
        return Fail("this user code is the one that clients report anonymous runs under");
    }
    return check;
}

FieldCheck CheckPassword(std::string_view utf8) {
    FieldCheck check = ToGbk(utf8, "the password");
    if (!check) {
        return check;
    }
    if (check.gbk.empty() || GbkCharacterCount(check.gbk) > kMaxPasswordCharacters) {
        return Fail("the password must have 1 to 16 characters");
    }
    if (std::any_of(check.gbk.begin(), check.gbk.end(), IsControl)) {
        return Fail("the password may hold no control characters");
    }
    // front() and back() need a non-empty string, which the length check above ensures. Blanks
    // inside the password are allowed.
    if (check.gbk.front() == ' ' || check.gbk.back() == ' ') {
        return Fail("the password may not begin or end with a blank: the client trims it");
    }
    return check;
}

FieldCheck CheckAccountName(std::string_view utf8) {
    FieldCheck check = ToGbk(utf8, "the name");
    if (!check) {
        return check;
    }
    // Unlike a code or password, an empty name is accepted.
    if (GbkCharacterCount(check.gbk) > kMaxNameCharacters) {
        return Fail("the name may have at most 40 characters");
    }
    if (std::any_of(check.gbk.begin(), check.gbk.end(),
                    [](char c) { return IsControl(c) || c == '|'; })) {
        // Byte by byte: the client cuts the login answer at every "|" byte,
        // also one that is the second byte of a Chinese character.
        return Fail(
            "the name may hold no control characters and no \"|\" byte, "
            "also not as the second byte of a Chinese character");
    }
    return check;
}

}  // namespace verode::service
