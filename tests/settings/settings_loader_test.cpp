/*
 * Tests how settings from several places are merged, checked and reported. A test fills a
 * SettingsLayers with file contents, an environment lookup and flags, runs LoadSettings over
 * DefaultSettings, then looks at the fields, the origins or the error. Files apply in the order
 * they are pushed, then the environment, then the flags, and a later layer replaces the value and
 * origin of an earlier one. A bad value fails the load even if a later layer would replace it. The
 * tests write no files and set no variables.
 */
#include "settings/settings_loader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "environment_lookup.h"
#include "text/codepage.h"

namespace verode {
namespace {

using test::Environment;
using ::testing::HasSubstr;

// Both paths serve only as labels that origins and messages quote; the contents are given beside
// them, so neither file has to exist.
constexpr const char* kSystem = "/etc/verode/verode.conf";
constexpr const char* kUser = "/home/u/.config/verode/verode.conf";

TEST(LoadSettings, EachLayerOverridesTheOneBefore) {
    struct Case {
        const char* name;
        // nullopt leaves the layer out altogether, which is not the same as giving the key an
        // empty value.
        std::optional<std::string> system, user, environment, flag;
        std::string expected;
        std::string origin;
    };
    // Taken from DefaultSettings, so a new built-in host does not break the first case.
    const std::string builtIn = DefaultSettings().serviceHost;
    const Case cases[] = {
        {"nothing given", {}, {}, {}, {}, builtIn, "内置"},
        {"system file", "sys:1", {}, {}, {}, "sys:1", std::string(kSystem) + ":2"},
        {"user over system", "sys:1", "user:2", {}, {}, "user:2", std::string(kUser) + ":2"},
        {"user alone", {}, "user:2", {}, {}, "user:2", std::string(kUser) + ":2"},
        {"environment over files",
         "sys:1",
         "user:2",
         "env:3",
         {},
         "env:3",
         "环境变量 VERODE_SERVICE_HOST"},
        {"flag over everything", "sys:1", "user:2", "env:3", "flag:4", "flag:4", "参数 --service"},
        {"flag over system file", "sys:1", {}, {}, "flag:4", "flag:4", "参数 --service"},
    };
    for (const Case& c : cases) {
        SettingsLayers layers;
        // The key sits on line 2 so that the origin's line number is checked.
        if (c.system) {
            layers.files.push_back({kSystem, "[verode]\nservice_host = " + *c.system + "\n"});
        }
        if (c.user) {
            layers.files.push_back({kUser, "agency = 馆\nservice_host = " + *c.user + "\n"});
        }
        // Without this step the lookup is never assigned, so LoadSettings also has to work when it
        // is given no environment.
        if (c.environment) {
            layers.environment = Environment({{"VERODE_SERVICE_HOST", *c.environment}});
        }
        if (c.flag) {
            // A flag brings its own origin text, which must come back unchanged; files and
            // variables have theirs built from path and line or from the variable's name.
            layers.flags.push_back({"service_host", *c.flag, "参数 --service"});
        }
        const LoadedSettings loaded = LoadSettings(DefaultSettings(), layers);
        ASSERT_TRUE(loaded) << c.name << ": " << loaded.error;
        EXPECT_EQ(loaded.settings.serviceHost, c.expected) << c.name;
        EXPECT_EQ(loaded.origins.at("service_host"), c.origin) << c.name;
        // No layer sets opac_host, so its origin must stay built-in. This catches a layer that
        // claims keys it never mentioned.
        EXPECT_EQ(loaded.origins.at("opac_host"), "内置") << c.name;
    }
}

// Every key reaches its own field, from a file and from its own variable.
TEST(LoadSettings, EveryKeyHasItsFieldAndVariable) {
    struct Case {
        const char* key;
        const char* variable;
        const char* fromFile;
        const char* fromEnvironment;
        // Reads one field as text, so that strings, numbers and lists fit the same table.
        std::function<std::string(const Settings&)> field;
        std::string expectedFromFile;
        std::string expectedFromEnvironment;
    };
    // Wraps a pointer to an int member in a function that prints this member of whichever Settings
    // it is given.
    const auto number = [](int Settings::*field) {
        return [field](const Settings& s) { return std::to_string(s.*field); };
    };
    // Joins the form names in stored order, each closed by a semicolon: "marcxml, iso2709" gives
    // "marcxml;iso2709;", and an empty list gives an empty string.
    const auto forms = [](const Settings& s) {
        std::string names;
        for (const ExportForm f : s.alsoWrite) {
            names += std::string(ExportFormName(f)) + ";";
        }
        return names;
    };
    // The file and environment values differ in each row, so a value from the wrong layer or a
    // neighbouring field shows up. agency and contact are written in UTF-8 but stored in GBK,
    // hence the converted expectations. Some numbers sit at the low end on purpose: a pause or
    // daily limit of 0 is valid, and so is a connect time-out of 1.
    const Case cases[] = {
        {"service_host", "VERODE_SERVICE_HOST", "a.example:1", "https://b.example",
         [](const Settings& s) { return s.serviceHost; }, "a.example:1", "https://b.example"},
        {"opac_host", "VERODE_OPAC_HOST", "opac.example", "127.0.0.1:9",
         [](const Settings& s) { return s.opacHost; }, "opac.example", "127.0.0.1:9"},
        {"agency", "VERODE_AGENCY", "省图书馆", "市馆",
         [](const Settings& s) { return s.agencyName; }, text::Utf8ToGbk("省图书馆"),
         text::Utf8ToGbk("市馆")},
        {"contact", "VERODE_CONTACT", "电话 110", "",
         [](const Settings& s) { return s.contactLine; }, text::Utf8ToGbk("电话 110"), ""},
        {"failure_pause_ms", "VERODE_FAILURE_PAUSE_MS", "0", "1500",
         number(&Settings::failurePauseMs), "0", "1500"},
        {"http_connect_timeout_ms", "VERODE_HTTP_CONNECT_TIMEOUT_MS", "1", "2500",
         number(&Settings::httpConnectTimeoutMs), "1", "2500"},
        {"http_total_timeout_ms", "VERODE_HTTP_TOTAL_TIMEOUT_MS", "3", "4",
         number(&Settings::httpTotalTimeoutMs), "3", "4"},
        {"anonymous_daily_limit", "VERODE_ANONYMOUS_DAILY_LIMIT", "0", "500",
         number(&Settings::anonymousDailyLimit), "0", "500"},
        {"max_hit_pages", "VERODE_MAX_HIT_PAGES", "7", "1", number(&Settings::maxHitPages), "7",
         "1"},
        {"also", "VERODE_ALSO", "marcxml, iso2709", "", forms, "marcxml;iso2709;", ""},
        {"list_encoding", "VERODE_LIST_ENCODING", "utf-16", "gbk",
         [](const Settings& s) { return std::string(ListEncodingName(s.listEncoding)); }, "utf-16",
         "gbk"},
    };
    for (const Case& c : cases) {
        SettingsLayers layers;
        layers.files.push_back({kUser, std::string(c.key) + " = " + c.fromFile + "\n"});
        const LoadedSettings fromFile = LoadSettings(DefaultSettings(), layers);
        ASSERT_TRUE(fromFile) << fromFile.error;
        EXPECT_EQ(c.field(fromFile.settings), c.expectedFromFile) << c.key;

        // An empty variable is a value too: VERODE_ALSO= turns off the file's forms.
        layers.environment = Environment({{c.variable, c.fromEnvironment}});
        // The file layer is still in place for this second load, so the variable has to win over a
        // value that is really there.
        const LoadedSettings fromEnvironment = LoadSettings(DefaultSettings(), layers);
        ASSERT_TRUE(fromEnvironment) << fromEnvironment.error;
        EXPECT_EQ(c.field(fromEnvironment.settings), c.expectedFromEnvironment) << c.key;
        EXPECT_EQ(fromEnvironment.origins.at(c.key), std::string("环境变量 ") + c.variable);
    }
}

TEST(LoadSettings, RefusesABadValueNamingPlaceAndKey) {
    struct Case {
        const char* name;
        std::string userFile;
        std::map<std::string, std::string, std::less<>> environment;
        std::vector<SettingValue> flags;
        // The place the message must name: path and line for a file, otherwise the origin text of
        // the variable or flag.
        std::string where;
        std::string key;
    };
    const std::string line3 = std::string(kUser) + ":3";
    const std::string head = "# site\n[verode]\n";
    const Case cases[] = {
        {"unparsable number", head + "failure_pause_ms = 20s\n", {}, {}, line3, "failure_pause_ms"},
        {"negative pause", head + "failure_pause_ms = -1\n", {}, {}, line3, "failure_pause_ms"},
        {"zero time-out",
         head + "http_total_timeout_ms = 0\n",
         {},
         {},
         line3,
         "http_total_timeout_ms"},
        {"zero hit pages", head + "max_hit_pages = 0\n", {}, {}, line3, "max_hit_pages"},
        {"empty host", head + "service_host =\n", {}, {}, line3, "service_host"},
        {"host with http scheme",
         head + "service_host = http://a.example\n",
         {},
         {},
         line3,
         "service_host"},
        {"host with path",
         head + "service_host = a.example/VeRode.asp\n",
         {},
         {},
         line3,
         "service_host"},
        {"port out of range",
         head + "opac_host = opac.example:70000\n",
         {},
         {},
         line3,
         "opac_host"},
        {"OPAC host with another scheme",
         head + "opac_host = ftp://opac.example\n",
         {},
         {},
         line3,
         "opac_host"},
        {"empty agency", head + "agency =\n", {}, {}, line3, "agency"},
        {"agency GBK lacks", head + "agency = 馆😀\n", {}, {}, line3, "agency"},
        {"agency of blanks from the environment",
         "",
         {{"VERODE_AGENCY", "   "}},
         {},
         "环境变量 VERODE_AGENCY",
         "agency"},
        {"agency too long for a field",
         "",
         {},
         {{"agency", std::string(201, 'A'), "参数 --agency"}},
         "参数 --agency",
         "agency"},
        {"unknown form", head + "also = pdf\n", {}, {}, line3, "also"},
        {"repeated form", head + "also = utf8,utf8\n", {}, {}, line3, "also"},
        {"unknown encoding", head + "list_encoding = latin1\n", {}, {}, line3, "list_encoding"},
        {"misspelt key", head + "servce_host = a.example\n", {}, {}, line3, "servce_host"},
        {"bad value under a good one",
         head + "opac_host = -\nopac_host = ok.example\n",
         {},
         {},
         line3,
         "opac_host"},
        {"environment",
         "",
         {{"VERODE_HTTP_CONNECT_TIMEOUT_MS", "10 s"}},
         {},
         "环境变量 VERODE_HTTP_CONNECT_TIMEOUT_MS",
         "http_connect_timeout_ms"},
        {"flag",
         "",
         {},
         {{"failure_pause_ms", "soon", "参数 --failure-pause"}},
         "参数 --failure-pause",
         "failure_pause_ms"},
    };
    for (const Case& c : cases) {
        SettingsLayers layers;
        // The variable and flag cases push a file with no text, which must load as a file that
        // sets nothing.
        layers.files.push_back({kUser, c.userFile});
        layers.environment = Environment(c.environment);
        layers.flags = c.flags;
        const LoadedSettings loaded = LoadSettings(DefaultSettings(), layers);
        EXPECT_FALSE(loaded) << c.name;
        // The colon is part of the match: without it ":3" would also be found in ":30".
        EXPECT_THAT(loaded.error, HasSubstr(c.where + "：")) << c.name;
        EXPECT_THAT(loaded.error, HasSubstr(c.key)) << c.name;
    }
}

TEST(LoadSettings, ControlBytesInAQuotedValueKeyOrLineAreShownAsHex) {
    using namespace std::string_literals;
    struct Case {
        const char* name;
        std::string userFile;
        std::map<std::string, std::string, std::less<>> environment;
        std::vector<SettingValue> flags;
        std::string shown;   // how the message quotes what was written
        std::string reason;  // part of what the message says after it
    };
    // The cases with a NUL need the s suffix, because a plain literal would be cut at the NUL on
    // its way into a std::string. The C1 literal is split because the 2 after \x9B would be read
    // as part of the hex escape. That control is U+009B, two bytes in UTF-8, and is shown as two
    // escapes. A backslash typed in the file is quoted unchanged.
    const Case cases[] = {
        {"ESC in a file's value", "agency = A\x1b[2JB\n", {}, {}, "“A\\x1b[2JB”", "不能含控制字符"},
        {"BEL from the environment",
         "",
         {{"VERODE_CONTACT", "ring\a"}},
         {},
         "“ring\\x07”",
         "不能含控制字符"},
        {"NUL in a file's value",
         "service_host = a\0b.example\n"s,
         {},
         {},
         "“a\\x00b.example”",
         "主机名中有不可用的字符"},
        {"DEL from a flag",
         "",
         {},
         {{"opac_host", "opac\x7f", "参数 --opac"}},
         "“opac\\x7f”",
         "主机名中有不可用的字符"},
        {"CR inside a file's value", "agency = A\rB\n", {}, {}, "“A\\x0dB”", "不能含控制字符"},
        {"a C1 control (CSI) in UTF-8",
         "agency = A\xC2\x9B"
         "2JB\n",
         {},
         {},
         "“A\\xc2\\x9b2JB”",
         "GBK 无法表示"},
        {"a backslash stays", "failure_pause_ms = 1\\x1b\n", {}, {}, "“1\\x1b”", "的整数"},
        {"ESC in an unknown key", "serv\x1bice_host = a\n", {}, {}, "“serv\\x1bice_host”", ""},
        {"ESC in a section", "[ver\x1bode]\n", {}, {}, "“[ver\\x1bode]”", "只有 [verode]"},
        {"NUL in a line without a key", "\0 agency\n"s, {}, {}, "“\\x00 agency”", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SettingsLayers layers;
        // The path itself carries ESC and BEL, in a sequence that many terminals take as an order
        // to change the window title. Messages quote the path, so it needs the same escaping as
        // the values.
        layers.files.push_back({"/tmp/v\x1b]0;t\a.conf", c.userFile});
        layers.environment = Environment(c.environment);
        layers.flags = c.flags;
        const LoadedSettings loaded = LoadSettings(DefaultSettings(), layers);
        ASSERT_FALSE(loaded);
        const std::size_t shown = loaded.error.find(c.shown);
        EXPECT_NE(shown, std::string::npos) << loaded.error;
        // The reason is searched for from the quoted text onwards, so it has to come after it. If
        // the quote was not found the search starts at 0, which keeps the two failures separate.
        // An empty reason matches anywhere.
        EXPECT_NE(loaded.error.find(c.reason, shown == std::string::npos ? 0 : shown),
                  std::string::npos)
            << loaded.error;
        // Covers the whole message, path included: no byte below 0x20 and no DEL, so no line break
        // either. The cast matters where char is signed: the UTF-8 bytes of the Chinese text would
        // be negative there and count as below 0x20.
        EXPECT_EQ(
            std::count_if(loaded.error.begin(), loaded.error.end(),
                          [](char b) { return static_cast<unsigned char>(b) < 0x20 || b == 0x7F; }),
            0)
            << loaded.error;
        // Only a bad value from the file is reported with its path and line; the cases with empty
        // file text fail on a variable or flag instead.
        if (!c.userFile.empty()) {
            EXPECT_THAT(loaded.error, ::testing::StartsWith("/tmp/v\\x1b]0;t\\x07.conf:1："));
        }
    }
}

// The http scheme makes the system file's host invalid. Checking only the value that wins,
// env.example, would let this load pass, so the check has to cover what each layer says.
TEST(LoadSettings, ABadSystemFileIsRefusedEvenWhenLaterLayersAreGood) {
    SettingsLayers layers;
    layers.files.push_back({kSystem, "service_host = http://old.example\n"});
    layers.files.push_back({kUser, "service_host = new.example\n"});
    layers.environment = Environment({{"VERODE_SERVICE_HOST", "env.example"}});
    const LoadedSettings loaded = LoadSettings(DefaultSettings(), layers);
    EXPECT_FALSE(loaded);
    // The message names the first file and its line, not one of the layers whose values are good.
    EXPECT_THAT(loaded.error, HasSubstr(std::string(kSystem) + ":1：service_host"));
}

TEST(FormatEffectiveSettings, ShowsEveryKeyWithValueAndOrigin) {
    SettingsLayers layers;
    layers.files.push_back({kUser, "agency = 省图书馆\nalso = utf8,marcxml\n"});
    layers.flags.push_back({"max_hit_pages", "9", "参数 --max-hit-pages"});
    // The agency is held in GBK after loading, but the listing must give it back in UTF-8, as the
    // literals below are.
    const std::string shown = FormatEffectiveSettings(LoadSettings(DefaultSettings(), layers));
    // Key names are padded to 24 columns before the '=': agency gets 18 blanks and max_hit_pages
    // 11. The longest key in the tables above, http_connect_timeout_ms, has 23 characters and
    // still fits.
    EXPECT_THAT(
        shown, HasSubstr("agency                  = 省图书馆  （" + std::string(kUser) + ":1）\n"));
    EXPECT_THAT(shown, HasSubstr("also                    = utf8,marcxml  （"));
    EXPECT_THAT(shown, HasSubstr("max_hit_pages           = 9  （参数 --max-hit-pages）\n"));
    // This key is set in no layer, so it must be listed with the default value and the built-in
    // origin.
    EXPECT_THAT(shown,
                HasSubstr("failure_pause_ms        = " +
                          std::to_string(DefaultSettings().failurePauseMs) + "  （内置）\n"));
    // Thirteen keys, the order of the sources, and the OPAC as the one source.
    EXPECT_EQ(std::count(shown.begin(), shown.end(), '\n'), 16);
}

}  // namespace
}  // namespace verode
