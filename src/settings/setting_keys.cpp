/*
 * Holds the table that ties each setting's name to the function that checks and stores its text
 * and the one that turns the stored value back into text. Text comes in as a user writes it,
 * passes its check or parser, and only then reaches the Settings; a refusal returns the reason and
 * leaves the field untouched. Agency and contact are kept as GBK and shown as UTF-8, so storing
 * and showing must change together.
 */
#include "settings/setting_keys.h"

#include <algorithm>
#include <array>

#include "settings/setting_checks.h"
#include "text/byte_string.h"
#include "text/codepage.h"

namespace verode {

namespace {

// Upper bounds only keep a slip of the keyboard (an extra zero or three) from
// turning into a program that seems to hang.
constexpr int kMaxMilliseconds = 3'600'000;
constexpr int kMaxDailyLimit = 1'000'000;
constexpr int kMaxHitPages = 10'000;
constexpr int kMaxRestAfterFailures = 1'000;
// One day: 1440 is accepted and 1441 refused.
constexpr int kMaxRestMinutes = 24 * 60;

// The field and its bounds are template arguments, so that every number setting gets a plain
// function of the same signature, which a constant table can hold. With the bounds 0 and 1440,
// "1440" is stored, while "1441" comes back with the range in its message.
template <int Settings::*Field, int Lowest, int Highest>
std::optional<std::string> StoreNumber(std::string_view value, Settings& settings) {
    if (auto refused = CheckWholeNumber(value, Lowest, Highest)) {
        return refused;
    }
    // The parse cannot come back empty here: CheckWholeNumber has just accepted the same text
    // through the same parser.
    settings.*Field = *text::parseInt(value);
    return std::nullopt;
}

template <int Settings::*Field>
std::string ShowNumber(const Settings& settings) {
    return std::to_string(settings.*Field);
}

std::optional<std::string> StoreServiceHost(std::string_view value, Settings& settings) {
    if (auto refused = CheckServiceHost(value)) {
        return refused;
    }
    settings.serviceHost = std::string(value);
    return std::nullopt;
}

std::optional<std::string> StoreOpacHost(std::string_view value, Settings& settings) {
    if (auto refused = CheckOpacHost(value)) {
        return refused;
    }
    settings.opacHost = std::string(value);
    return std::nullopt;
}

std::optional<std::string> StoreAgency(std::string_view value, Settings& settings) {
    // An empty 801 $b would leave the records without their maker; one too
    // long for a field would leave no record buildable at all.
    constexpr std::size_t kMaxAgencyBytes = 200;
    // Trimming serves this test only, so that a name of nothing but blanks is refused; the value
    // goes on with its blanks.
    if (text::trimView(value).empty()) {
        return "不能为空";
    }
    // A local copy takes the converted text, since the length is still to be tested: written
    // straight into the settings, a name that is too long would stay there after its refusal.
    std::string agency;
    if (auto refused = CheckCatalogueText(value, agency)) {
        return refused;
    }
    // The limit counts GBK bytes, not those the user typed: 100 Chinese characters take 200 bytes
    // and pass, though they are 300 in UTF-8, and 101 are refused.
    if (agency.size() > kMaxAgencyBytes) {
        return "不能超过" + std::to_string(kMaxAgencyBytes) + "字节";
    }
    settings.agencyName = std::move(agency);
    return std::nullopt;
}

std::optional<std::string> StoreCaFile(std::string_view value, Settings& settings) {
    if (auto refused = CheckReadableFile(value)) {
        return refused;
    }
    // Empty text passes the check as well, so an empty value clears a path set earlier.
    settings.caFile = std::string(value);
    return std::nullopt;
}

std::string ShowCaFile(const Settings& s) {
    return s.caFile;
}

std::optional<std::string> StoreContact(std::string_view value, Settings& settings) {
    // The field can be handed over directly because the check writes to it only on success. Unlike
    // the agency, the contact has no length limit here.
    return CheckCatalogueText(value, settings.contactLine);
}

std::optional<std::string> StoreAlso(std::string_view value, Settings& settings) {
    // A single unusable name refuses the whole list, so the forms chosen before stay in force.
    std::optional<std::vector<ExportForm>> forms = ParseExportForms(value);
    if (!forms) {
        return "可选 iso2709、utf8、marcxml，以逗号分隔，不可重复";
    }
    settings.alsoWrite = std::move(*forms);
    return std::nullopt;
}

std::optional<std::string> StoreListEncoding(std::string_view value, Settings& settings) {
    const std::optional<ListEncoding> encoding = ParseListEncoding(value);
    if (!encoding) {
        return "可选 auto、gbk、utf-8、utf-16";
    }
    settings.listEncoding = *encoding;
    return std::nullopt;
}

std::string ShowServiceHost(const Settings& s) {
    return s.serviceHost;
}
std::string ShowOpacHost(const Settings& s) {
    return s.opacHost;
}
std::string ShowAgency(const Settings& s) {
    return text::GbkToUtf8(s.agencyName);
}
std::string ShowContact(const Settings& s) {
    return text::GbkToUtf8(s.contactLine);
}
std::string ShowListEncoding(const Settings& s) {
    return std::string(ListEncodingName(s.listEncoding));
}
std::string ShowAlso(const Settings& s) {
    std::string names;
    for (const ExportForm form : s.alsoWrite) {
        // The comma goes before each name but the first, which leaves none at the end; an empty
        // list shows as empty text.
        if (!names.empty()) {
            names += ',';
        }
        names += ExportFormName(form);
    }
    return names;
}

using S = Settings;

// A new setting needs its row here to be found by name or listed, and the array takes its size
// from the rows. Where zero has a use, as for the pause, the daily limit and the rest, the lower
// bound is 0; the timeouts, the page count and the failure count start at 1.
constexpr std::array kKeys{
    SettingKey{"service_host", "VERODE_SERVICE_HOST", StoreServiceHost, ShowServiceHost},
    SettingKey{"opac_host", "VERODE_OPAC_HOST", StoreOpacHost, ShowOpacHost},
    SettingKey{"agency", "VERODE_AGENCY", StoreAgency, ShowAgency},
    SettingKey{"contact", "VERODE_CONTACT", StoreContact, ShowContact},
    SettingKey{"failure_pause_ms", "VERODE_FAILURE_PAUSE_MS",
               StoreNumber<&S::failurePauseMs, 0, kMaxMilliseconds>,
               ShowNumber<&S::failurePauseMs>},
    SettingKey{"http_connect_timeout_ms", "VERODE_HTTP_CONNECT_TIMEOUT_MS",
               StoreNumber<&S::httpConnectTimeoutMs, 1, kMaxMilliseconds>,
               ShowNumber<&S::httpConnectTimeoutMs>},
    SettingKey{"http_total_timeout_ms", "VERODE_HTTP_TOTAL_TIMEOUT_MS",
               StoreNumber<&S::httpTotalTimeoutMs, 1, kMaxMilliseconds>,
               ShowNumber<&S::httpTotalTimeoutMs>},
    SettingKey{"anonymous_daily_limit", "VERODE_ANONYMOUS_DAILY_LIMIT",
               StoreNumber<&S::anonymousDailyLimit, 0, kMaxDailyLimit>,
               ShowNumber<&S::anonymousDailyLimit>},
    SettingKey{"max_hit_pages", "VERODE_MAX_HIT_PAGES",
               StoreNumber<&S::maxHitPages, 1, kMaxHitPages>, ShowNumber<&S::maxHitPages>},
    SettingKey{"rest_after_failures", "VERODE_REST_AFTER_FAILURES",
               StoreNumber<&S::restAfterFailures, 1, kMaxRestAfterFailures>,
               ShowNumber<&S::restAfterFailures>},
    SettingKey{"rest_minutes", "VERODE_REST_MINUTES",
               StoreNumber<&S::restMinutes, 0, kMaxRestMinutes>, ShowNumber<&S::restMinutes>},
    SettingKey{"also", "VERODE_ALSO", StoreAlso, ShowAlso},
    SettingKey{"list_encoding", "VERODE_LIST_ENCODING", StoreListEncoding, ShowListEncoding},
    SettingKey{"ca_file", "VERODE_CA_FILE", StoreCaFile, ShowCaFile},
};

}  // namespace

std::span<const SettingKey> SettingKeys() {
    return kKeys;
}

// The name must match exactly, case included. An unknown name gives null, which the caller has to
// test for; a pointer that is found leads into the constant table and stays valid for the whole
// run.
const SettingKey* FindSettingKey(std::string_view name) {
    const auto found = std::find_if(kKeys.begin(), kKeys.end(),
                                    [name](const SettingKey& key) { return key.name == name; });
    return found == kKeys.end() ? nullptr : &*found;
}

}  // namespace verode
