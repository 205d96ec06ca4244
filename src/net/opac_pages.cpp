/*
 * Builds the OPAC's request addresses and picks the wanted values out of its pages by searching
 * for fixed pieces of markup; no HTML is parsed. Positions from text::find count from 1, with 0
 * for "not found", and ViewFrom and text::substring take positions of the same kind. The markers
 * and the decoded text are GBK, so pages must arrive here in that encoding. HtmlToBookData turns a
 * MARC view into lines of tag, indicators and value, and relies on DecodeCharacterReferences to
 * keep each value on one line.
 */
#include "net/opac_pages.h"

#include "net/web_address.h"
#include "text/byte_string.h"
#include "text/codepage.h"

namespace verode::net {

namespace {

constexpr std::string_view kFormMarker = "name=\"form1\"";
constexpr std::string_view kBareFormMarker = "name=form1";
constexpr std::string_view kActionMarker = "action=\"";
constexpr std::string_view kSetNumberMarker = "SET-NUMBER:";
constexpr std::string_view kOnclickMarker = "onclick=\"var setno=''==''?'";
// "第         1 条记录(共" in GBK.
constexpr std::string_view kHitCountMarker =
    "\xB5\xDA"
    "         1 "
    "\xCC\xF5\xBC\xC7\xC2\xBC"
    "("
    "\xB9\xB2";
constexpr std::string_view kRowMarker = "<!-- filename: full-000-body -->";
constexpr std::string_view kTagCellMarker = "nowrap>";
constexpr std::string_view kValueCellMarker = "class=td1>";
constexpr std::string_view kCellEnd = "</td>";

long long Length(std::string_view s) {
    return static_cast<long long>(s.size());
}

// Everything from 1-based position `start` on, as a view into `s`.
std::string_view ViewFrom(std::string_view s, long long start) {
    // substr() throws when it starts beyond the end, so such a start gives an empty view instead.
    if (start > Length(s)) {
        return {};
    }
    return s.substr(static_cast<size_t>(start < 1 ? 0 : start - 1));
}

// Compares as text, which for three digits equals number order. A blank tag sorts before "001" and
// a tag in letters after "999", so both are turned down.
bool TagIsTaken(std::string_view tag) {
    return tag > "001" && tag <= "999" && tag != "801" && tag != "856";
}

char LowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// Only `s` is folded, so `prefix` must be given in lower case.
bool StartsWithNoCase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) {
        return false;
    }
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (LowerAscii(s[i]) != prefix[i]) {
            return false;
        }
    }
    return true;
}

// Expects a code point that the caller has already checked, as surrogates and values above
// 0x10FFFF are not caught here. U+4E2D takes the three-byte branch and gives E4 B8 AD.
std::string Utf8Of(std::uint32_t codePoint) {
    std::string out;
    if (codePoint < 0x80) {
        out += static_cast<char>(codePoint);
    } else if (codePoint < 0x800) {
        out += static_cast<char>(0xC0 | (codePoint >> 6));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else if (codePoint < 0x10000) {
        out += static_cast<char>(0xE0 | (codePoint >> 12));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (codePoint >> 18));
        out += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (codePoint & 0x3F));
    }
    return out;
}

std::string GbkOfCodePoint(std::uint32_t codePoint) {
    // Surrogates have no UTF-8 form of their own, and nothing exists above 0x10FFFF.
    if (codePoint == 0 || (codePoint >= 0xD800 && codePoint <= 0xDFFF) || codePoint > 0x10FFFF) {
        return "?";
    }
    // Control characters become blanks, just as raw ones do in DecodeCharacterReferences; "&#10;"
    // would otherwise put a line break inside a value.
    if (codePoint < 32 || codePoint == 127) {
        return " ";
    }
    const std::string gbk = text::Utf8ToGb18030(Utf8Of(codePoint));
    return gbk.empty() ? "?" : gbk;
}

// A numeric reference after its "&#": the decoded text and the number of bytes
// it took up to and including ";", or nothing when it is malformed.
std::optional<std::pair<std::string, size_t>> ReadNumericReference(std::string_view rest) {
    size_t i = 0;
    int base = 10;
    if (i < rest.size() && (rest[i] == 'x' || rest[i] == 'X')) {
        base = 16;
        ++i;
    }
    const size_t digitsStart = i;
    std::uint32_t codePoint = 0;
    bool tooLarge = false;
    for (; i < rest.size(); ++i) {
        const char c = rest[i];
        int digit = -1;
        if (c >= '0' && c <= '9') {
            digit = c - '0';
        } else if (base == 16 && LowerAscii(c) >= 'a' && LowerAscii(c) <= 'f') {
            digit = LowerAscii(c) - 'a' + 10;
        } else {
            break;
        }
        // Once the value is out of range it is no longer added to, so a long run of digits can't
        // overflow 32 bits. The loop still reads on, and the whole reference is replaced by one
        // "?".
        if (!tooLarge) {
            codePoint =
                codePoint * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(digit);
            tooLarge = codePoint > 0x10FFFF;
        }
    }
    // Turns down a reference without digits ("&#;"), one that the text cuts off ("&#12") and one
    // with a stray character ("&#12a;").
    if (i == digitsStart || i == rest.size() || rest[i] != ';') {
        return std::nullopt;
    }
    // For "x4E2D;" the index stands on the ";" at 5, so 6 bytes are reported as taken.
    return std::make_pair(tooLarge ? std::string("?") : GbkOfCodePoint(codePoint), i + 1);
}

}  // namespace

std::string OpacEntryAddress(std::string_view opacHost) {
    return WebRootAddress(opacHost) + "/F";
}

std::string ReadOpacActionAddress(std::string_view entryPage) {
    // The form's name may be written with or without quotes; whichever spelling comes first in the
    // page is used.
    long long p = text::find(kFormMarker, entryPage);
    const long long bare = text::find(kBareFormMarker, entryPage);
    if (p == 0 || (bare > 0 && bare < p)) {
        p = bare;
    }
    if (p == 0) {
        return {};
    }
    // The action is looked for only after the form's name, so an action of an earlier form is not
    // picked up.
    const std::string_view afterForm = ViewFrom(entryPage, p + 1);
    const long long q = text::find(kActionMarker, afterForm);
    if (q == 0) {
        return {};
    }
    const std::string_view value = ViewFrom(afterForm, q + Length(kActionMarker));
    // The closing quote of the value; the two-byte closing marker '">' would
    // start at this quote at the latest.
    const long long r = text::find("\"", value);
    if (r == 0) {
        return {};
    }
    // r is the position of the quote, so r - 1 bytes lie before it. An empty action looks the same
    // to the caller as a missing one.
    return text::substring(value, 1, r - 1);
}

std::string BuildOpacSearchRequest(std::string_view actionAddress, std::string_view text) {
    return std::string(actionAddress) + "?func=find-m&request=" + PercentEncode(text) +
           "&format=000&adjacent=Y&find_base=NLC01&find_code=ISB";
}

std::string BuildOpacMarcViewRequest(std::string_view actionAddress, std::string_view setNumber,
                                     std::int32_t entry) {
    // Adding 1000000 and dropping the first digit pads with zeros: 7 becomes 1000007 and then
    // "000007". This holds for entries from 0 to 999999.
    const std::string sixDigits = std::to_string(1000000LL + entry).substr(1);
    return std::string(actionAddress) +
           "?func=full-set-set&set_number=" + PercentEncode(setNumber) +
           "&set_entry=" + PercentEncode(sixDigits) + "&format=001";
}

std::string ReadSetNumber(std::string_view searchPage) {
    // Whatever digits stand in the ten bytes after the marker form the number, so blanks around it
    // do no harm. It stays text, which keeps leading zeros.
    if (const long long p = text::find(kSetNumberMarker, searchPage); p > 0) {
        return GetDigitsOnly(text::substring(searchPage, p + Length(kSetNumberMarker), 10));
    }
    // Tried only when the first marker is absent from the page, not when that marker is there
    // without digits.
    if (const long long q = text::find(kOnclickMarker, searchPage); q > 0) {
        // The set number starts two bytes after the marker.
        return GetDigitsOnly(text::substring(searchPage, q + Length(kOnclickMarker) + 2, 10));
    }
    return {};
}

std::optional<std::int32_t> ReadHitCount(std::string_view searchPage) {
    const long long c = text::find(kHitCountMarker, searchPage);
    if (c == 0) {
        return std::nullopt;
    }
    return text::parseInt(
        GetDigitsOnly(text::substring(searchPage, c + Length(kHitCountMarker), 11)));
}

std::string GetDigitsOnly(std::string_view text) {
    std::string digits;
    for (const char c : text) {
        if (c >= '0' && c <= '9') {
            digits += c;
        }
    }
    return digits;
}

std::string HtmlToBookData(std::string_view page) {
    std::string out;
    std::string_view rest = page;
    long long p = text::find(kRowMarker, rest);
    while (p != 0) {
        rest = ViewFrom(rest, p + Length(kRowMarker));
        // A row's cells are looked for before the next row: a page of rows
        // without cells would otherwise have every row search the rest of the
        // page, in time growing with the square of its size, and every row
        // take the same far-away cell.
        p = text::find(kRowMarker, rest);
        // `p` already points to the next row's marker, so the `continue` further down can't repeat
        // a row; the last row runs to the end of the page.
        const std::string_view row = p == 0 ? rest : rest.substr(0, static_cast<size_t>(p - 1));

        // The cell's end must lie within these 20 bytes, which leaves at most 15 for the tag text.
        // Without an end the tag comes out blank and the row is dropped.
        const long long q = text::find(kTagCellMarker, row);
        const std::string cell = text::substring(row, q + Length(kTagCellMarker), 20);
        const long long r = text::find(kCellEnd, cell);
        const std::string tagText = text::substring(cell, 1, r - 1);
        // Trimming also removes blank indicators at the end, and the padding restores them: "2001"
        // becomes "2001 ". The head is thus five bytes long, and the value starts at a fixed place
        // in the line.
        const std::string head = text::substring(text::trim(tagText) + "     ", 1, 5);

        // Searched from the start of the row, not from the tag cell on.
        const long long s = text::find(kValueCellMarker, row);
        const std::string_view valueAndAfter = ViewFrom(row, s + Length(kValueCellMarker));
        const long long t = text::find(kCellEnd, valueAndAfter);
        const std::string value = text::trim(text::substring(valueAndAfter, 1, t - 1));

        if (!TagIsTaken(std::string_view(head).substr(0, 3))) {
            continue;
        }
        out += head;
        // Decoded only after the cells are cut, so an escaped "&lt;/td&gt;" in a value can't end
        // its cell. Line breaks inside the value turn into blanks here, which leaves the CR LF
        // below as the only break.
        out += DecodeCharacterReferences(value);
        out += "\r\n";
    }
    return out;
}

std::string DecodeCharacterReferences(std::string_view gbkText) {
    struct Named {
        std::string_view name;
        std::string_view text;
    };
    static constexpr Named kNamed[] = {{"amp;", "&"}, {"lt;", "<"}, {"gt;", ">"}, {"quot;", "\""}};

    std::string out;
    // A reference is at least as long as the text it stands for, so the result never outgrows this
    // reserve.
    out.reserve(gbkText.size());
    size_t i = 0;
    while (i < gbkText.size()) {
        const char c = gbkText[i];
        // No byte of a GBK character is below 0x40, so these are characters
        // of their own: NUL, TAB, ESC and the rest.
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            out += ' ';
            ++i;
            continue;
        }
        if (c != '&') {
            out += c;
            ++i;
            continue;
        }
        // "&" never occurs inside a GBK character, so every one starts a reference or is itself.
        const std::string_view rest = gbkText.substr(i + 1);
        // The only name matched in either case: "&NBSP;" becomes a blank while "&AMP;" stays as
        // written.
        if (StartsWithNoCase(rest, "nbsp;")) {
            out += ' ';
            i += 1 + 5;
            continue;
        }
        // Decoded text is not looked at again: "&amp;lt;" gives "&lt;" and not "<".
        bool decoded = false;
        for (const Named& named : kNamed) {
            if (rest.starts_with(named.name)) {
                out += named.text;
                i += 1 + named.name.size();
                decoded = true;
                break;
            }
        }
        if (!decoded && rest.starts_with('#')) {
            if (const auto numeric = ReadNumericReference(rest.substr(1))) {
                out += numeric->first;
                // Two bytes for "&#" plus those counted after it: "&#x4E2D;" moves on by 2 + 6 =
                // 8.
                i += 2 + numeric->second;
                decoded = true;
            }
        }
        // An unknown or malformed reference keeps its "&", and reading resumes at the next byte,
        // so "&copy;" passes through unchanged.
        if (!decoded) {
            out += c;
            ++i;
        }
    }
    return out;
}

}  // namespace verode::net
