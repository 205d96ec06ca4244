/*
 * Holds the table of keys a source section may contain, pairing each with a function that checks
 * and stores a written value and one that shows the stored value. Callers find a key by name and
 * call its store function, which returns a reason on refusal and leaves the field as it was.
 * ShowSource walks the same table and compares a source with a fresh one from NewSource, so a new
 * key is both readable and shown once it has an entry. The name of the environment variable for a
 * source's password is built here too.
 */
#include "settings/source_keys.h"

#include <algorithm>
#include <array>
#include <utility>

#include "settings/setting_checks.h"
#include "settings/target_url.h"
#include "text/byte_string.h"
#include "text/control_bytes.h"

namespace verode {

namespace {

// As for the other settings, upper bounds only catch an extra zero or three.
constexpr int kMaxMilliseconds = 3'600'000;
constexpr int kMaxRecordsPerIsbn = 10'000;
constexpr int kMaxRequestsPerMinute = 60'000;

constexpr std::array<std::pair<std::string_view, RecordSyntax>, 2> kSyntaxes{{
    {"unimarc", RecordSyntax::Unimarc},
    {"marc21", RecordSyntax::Marc21},
}};

constexpr std::array<std::pair<std::string_view, RecordCharset>, 3> kCharsets{{
    {"gbk", RecordCharset::Gbk},
    {"utf-8", RecordCharset::Utf8},
    {"marc-8", RecordCharset::Marc8},
}};

// Letter case does not matter for these values: "GBK" and "gbk" both give RecordCharset::Gbk.
// Nothing is returned for a name the table lacks.
template <typename Value, std::size_t N>
std::optional<Value> FindNamed(const std::array<std::pair<std::string_view, Value>, N>& names,
                               std::string_view name) {
    for (const auto& [known, value] : names) {
        if (text::equalsIgnoringAsciiCase(known, name)) {
            return value;
        }
    }
    return std::nullopt;
}

// The reverse of FindNamed, giving the table's own lower-case spelling whatever way the user wrote
// it.
template <typename Value, std::size_t N>
std::string NameOf(const std::array<std::pair<std::string_view, Value>, N>& names, Value value) {
    for (const auto& [name, known] : names) {
        if (known == value) {
            return std::string(name);
        }
    }
    return {};
}

bool HasControlByte(std::string_view value) {
    return std::any_of(value.begin(), value.end(), [](char c) {
        // Where char is signed, the bytes of UTF-8 Chinese text are negative (0xE5 is -27) and
        // would pass as below 0x20. The cast keeps such text from being refused.
        const auto b = static_cast<unsigned char>(c);
        return b < 0x20 || b == 0x7F;
    });
}

std::optional<std::string> StoreUrl(std::string_view value, SourceSettings& source) {
    if (auto refused = CheckTargetUrl(value)) {
        return refused;
    }
    source.url = std::string(value);
    return std::nullopt;
}

std::optional<std::string> StoreSyntax(std::string_view value, SourceSettings& source) {
    const std::optional<RecordSyntax> syntax = FindNamed(kSyntaxes, value);
    if (!syntax) {
        return "可选 unimarc、marc21";
    }
    source.syntax = *syntax;
    return std::nullopt;
}

std::optional<std::string> StoreCharset(std::string_view value, SourceSettings& source) {
    const std::optional<RecordCharset> charset = FindNamed(kCharsets, value);
    if (!charset) {
        return "可选 gbk、utf-8、marc-8";
    }
    source.charset = *charset;
    return std::nullopt;
}

// The field and its bounds are template arguments, so each use is a plain function whose address
// fits SourceKey::store. Both bounds are passed to the check, and the lowest differs by key: a
// time-out starts at 1, a pause at 0.
template <int SourceSettings::*Field, int Lowest, int Highest>
std::optional<std::string> StoreNumber(std::string_view value, SourceSettings& source) {
    if (auto refused = CheckWholeNumber(value, Lowest, Highest)) {
        return refused;
    }
    // The parse result is used without a test of its own, which relies on CheckWholeNumber having
    // refused whatever parseInt cannot read. Keep the check first.
    source.*Field = *text::parseInt(value);
    return std::nullopt;
}

template <int SourceSettings::*Field>
std::string ShowNumber(const SourceSettings& source) {
    return std::to_string(source.*Field);
}

// A CQL index name goes into the query as it is: a blank or a quote would
// change the query's meaning instead of naming an index.
std::optional<std::string> StoreSruIndex(std::string_view value, SourceSettings& source) {
    // all_of is true for empty text, so emptiness needs its own test.
    const bool usable = !value.empty() && std::all_of(value.begin(), value.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               c == '.' || c == '_' || c == '-' || c == ':';
    });
    if (!usable) {
        return "应为 CQL 索引名，如 bath.isbn（字母、数字、.、_、-、:）";
    }
    source.sruIndex = std::string(value);
    return std::nullopt;
}

// Serves both user and password. Empty text is accepted, so a higher layer can clear a credential
// that a lower one set.
template <std::string SourceSettings::*Field>
std::optional<std::string> StoreCredential(std::string_view value, SourceSettings& source) {
    if (HasControlByte(value)) {
        return "不能含控制字符";
    }
    source.*Field = std::string(value);
    return std::nullopt;
}

std::string ShowUrl(const SourceSettings& s) {
    return s.url;
}
std::string ShowSyntax(const SourceSettings& s) {
    return NameOf(kSyntaxes, s.syntax);
}
std::string ShowCharset(const SourceSettings& s) {
    return NameOf(kCharsets, s.charset);
}
std::string ShowSruIndex(const SourceSettings& s) {
    return s.sruIndex;
}
std::string ShowUser(const SourceSettings& s) {
    return s.user;
}
// The number of asterisks is fixed, so the output does not give away the password's length. An
// empty password shows as empty, equal to the default, and ShowSource therefore leaves it out.
std::string ShowPassword(const SourceSettings& s) {
    return s.password.empty() ? std::string() : std::string("******");
}

using S = SourceSettings;

// ShowSource prints the keys in this order. The two flags closing each entry are forOpac and
// secret: only the two pacing keys are open to the OPAC section, and only the password is secret.
constexpr std::array kKeys{
    SourceKey{"url", StoreUrl, ShowUrl, false, false},
    SourceKey{"syntax", StoreSyntax, ShowSyntax, false, false},
    SourceKey{"charset", StoreCharset, ShowCharset, false, false},
    SourceKey{"timeout_ms", StoreNumber<&S::timeoutMs, 1, kMaxMilliseconds>,
              ShowNumber<&S::timeoutMs>, false, false},
    SourceKey{"max_records", StoreNumber<&S::maxRecords, 1, kMaxRecordsPerIsbn>,
              ShowNumber<&S::maxRecords>, false, false},
    SourceKey{"sru_index", StoreSruIndex, ShowSruIndex, false, false},
    SourceKey{"user", StoreCredential<&S::user>, ShowUser, false, false},
    SourceKey{"password", StoreCredential<&S::password>, ShowPassword, false, true},
    SourceKey{"min_interval_ms", StoreNumber<&S::minIntervalMs, 0, kMaxMilliseconds>,
              ShowNumber<&S::minIntervalMs>, true, false},
    SourceKey{"max_per_minute", StoreNumber<&S::maxPerMinute, 0, kMaxRequestsPerMinute>,
              ShowNumber<&S::maxPerMinute>, true, false},
};

}  // namespace

std::span<const SourceKey> SourceKeys() {
    return kKeys;
}

// Key names must match exactly, unlike the values of syntax and charset. The pointer leads into
// the constant table and stays valid for the whole run.
const SourceKey* FindSourceKey(std::string_view name) {
    const auto found = std::find_if(kKeys.begin(), kKeys.end(),
                                    [name](const SourceKey& key) { return key.name == name; });
    return found == kKeys.end() ? nullptr : &*found;
}

SourceSettings NewSource(std::string_view name) {
    if (name == kOpacSourceName) {
        return OpacSourceSettings();
    }
    SourceSettings source;
    source.name = std::string(name);
    return source;
}

std::string ShowSource(const SourceSettings& source) {
    // The defaults are taken for the same name, so the OPAC's built-in pause of 500 ms is not
    // listed as a change. Set to 800, it adds " min_interval_ms=800".
    const SourceSettings defaults = NewSource(source.name);
    std::string shown = source.name == kOpacSourceName ? "（网页 OPAC，见 opac_host）" : source.url;
    for (const SourceKey& key : kKeys) {
        const std::string value = key.show(source);
        // The url is skipped here because it already opens the line.
        if (key.name != "url" && value != key.show(defaults)) {
            shown += " " + std::string(key.name) + "=" + text::ShowControlBytes(value);
        }
    }
    return shown;
}

// "my-lib.cn" gives VERODE_SOURCE_MY_LIB_CN_PASSWORD. Only a to z are upper-cased; digits,
// capitals and other bytes pass through unchanged.
std::string SourcePasswordVariable(std::string_view name) {
    std::string variable = "VERODE_SOURCE_";
    for (const char c : name) {
        variable += c == '-' || c == '.'   ? '_'
                    : c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A')
                                           : c;
    }
    return variable + "_PASSWORD";
}

}  // namespace verode
