// Record sources in the settings: [source NAME] sections, the order the run
// asks them in, the batch program's --source targets, and passwords that are
// never shown.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "environment_lookup.h"
#include "settings/settings_loader.h"

namespace verode {
namespace {

using test::Environment;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr const char* kSystem = "/etc/verode/verode.conf";
constexpr const char* kUser = "/home/u/.config/verode/verode.conf";
constexpr const char* kSecret = "s3cret-pw";

LoadedSettings LoadUserFile(const std::string& contents, std::vector<SettingValue> flags = {}) {
    SettingsLayers layers;
    layers.files.push_back({kUser, contents});
    layers.flags = std::move(flags);
    return LoadSettings(DefaultSettings(), layers);
}

std::vector<std::string> Names(const Settings& settings) {
    std::vector<std::string> names;
    for (const SourceSettings& s : settings.sources) {
        names.push_back(s.name);
    }
    return names;
}

SettingValue SourceFlag(std::string url) {
    return {std::string(kSourceUrlFlag), std::move(url), "参数 --source"};
}

TEST(SourceSections, EveryKeyReachesItsField) {
    const LoadedSettings loaded = LoadUserFile(
        "[source nlc]\n"
        "url = z3950://z3950.example.org:2100/UCS01U\n"
        "syntax = MARC21\n"
        "charset = marc-8\n"
        "timeout_ms = 12000\n"
        "max_records = 3\n"
        "sru_index = dc.identifier\n"
        "user = 读者 01\n"
        "password = s3cret-pw\n"
        "min_interval_ms = 6000\n"
        "max_per_minute = 10\n"
        "[source opac]\n"
        "min_interval_ms = 0\n"
        "max_per_minute = 30\n");
    ASSERT_TRUE(loaded) << loaded.error;
    ASSERT_THAT(Names(loaded.settings), ElementsAreArray({"nlc", "opac"}));
    const SourceSettings& nlc = loaded.settings.sources[0];
    EXPECT_EQ(nlc.url, "z3950://z3950.example.org:2100/UCS01U");
    EXPECT_EQ(nlc.syntax, RecordSyntax::Marc21);
    EXPECT_EQ(nlc.charset, RecordCharset::Marc8);
    EXPECT_EQ(nlc.timeoutMs, 12000);
    EXPECT_EQ(nlc.maxRecords, 3);
    EXPECT_EQ(nlc.sruIndex, "dc.identifier");
    EXPECT_EQ(nlc.user, "读者 01");
    EXPECT_EQ(nlc.password, kSecret);
    EXPECT_EQ(nlc.minIntervalMs, 6000);
    EXPECT_EQ(nlc.maxPerMinute, 10);
    const SourceSettings& opac = loaded.settings.sources[1];
    EXPECT_EQ(opac.url, "");
    EXPECT_EQ(opac.minIntervalMs, 0);
    EXPECT_EQ(opac.maxPerMinute, 30);

    // What a section leaves out keeps the defaults, the OPAC its own pacing.
    const LoadedSettings plain =
        LoadUserFile("[source z]\nurl = sru+https://sru.example.org/sru\ncharset = UTF-8\n");
    ASSERT_TRUE(plain) << plain.error;
    const SourceSettings& z = plain.settings.sources.at(0);
    EXPECT_EQ(z.charset, RecordCharset::Utf8);
    EXPECT_EQ(z.syntax, RecordSyntax::Unimarc);
    EXPECT_EQ(z.timeoutMs, 30'000);
    EXPECT_EQ(z.maxRecords, 10);
    EXPECT_EQ(z.sruIndex, "bath.isbn");
    EXPECT_EQ(z.minIntervalMs, 0);
    EXPECT_EQ(plain.settings.sources.at(1).minIntervalMs, 500);
}

TEST(SourceSections, RefuseABadSectionOrValueNamingPlaceAndKey) {
    struct Case {
        const char* name;
        std::string userFile;
        std::map<std::string, std::string, std::less<>> environment;
        std::vector<SettingValue> flags;
        std::string says;  // the start of the message
    };
    const std::string u = std::string(kUser) + ":";
    const std::string nlc = "[source nlc]\nurl = z3950://z3950.example.org/UCS01U\n";
    const Case cases[] = {
        {"no url",
         "agency = 馆\n[source nlc]\ntimeout_ms = 5\n",
         {},
         {},
         u + "2：[source nlc] 缺少 url"},
        {"empty section", "[source nlc]\n[verode]\n", {}, {}, u + "1：[source nlc] 缺少 url"},
        {"url of another scheme",
         "[source nlc]\nurl = http://opac.example/\n",
         {},
         {},
         u + "2：[source nlc] url 的值“http://opac.example/”不可用：应以 z3950://"},
        {"url with user and password",
         "[source nlc]\nurl = z3950://reader:s3cret-pw@z3950.example.org/UCS01U\n",
         {},
         {},
         u + "2：[source nlc] url 的值“z3950://******@z3950.example.org/UCS01U”不可用"},
        {"url for the OPAC",
         "[source opac]\nurl = z3950://a/b\n",
         {},
         {},
         u + "2：[source opac] url："},
        {"time-out for the OPAC",
         "[source opac]\ntimeout_ms = 9\n",
         {},
         {},
         u + "2：[source opac] timeout_ms："},
        {"unknown key", nlc + "urll = x\n", {}, {}, u + "3：[source nlc] 未知的设置项“urll”"},
        {"a [verode] key in a source",
         nlc + "agency = 馆\n",
         {},
         {},
         u + "3：[source nlc] 未知的设置项“agency”"},
        {"syntax",
         nlc + "syntax = usmarc\n",
         {},
         {},
         u + "3：[source nlc] syntax 的值“usmarc”不可用：可选 unimarc、marc21"},
        {"charset",
         nlc + "charset = latin1\n",
         {},
         {},
         u + "3：[source nlc] charset 的值“latin1”不可用"},
        {"zero time-out",
         nlc + "timeout_ms = 0\n",
         {},
         {},
         u + "3：[source nlc] timeout_ms 的值“0”不可用"},
        {"time-out with a unit",
         nlc + "timeout_ms = 30s\n",
         {},
         {},
         u + "3：[source nlc] timeout_ms"},
        {"no records", nlc + "max_records = 0\n", {}, {}, u + "3：[source nlc] max_records"},
        {"negative interval",
         nlc + "min_interval_ms = -1\n",
         {},
         {},
         u + "3：[source nlc] min_interval_ms"},
        {"cap of words",
         nlc + "max_per_minute = ten\n",
         {},
         {},
         u + "3：[source nlc] max_per_minute"},
        {"index with a blank",
         nlc + "sru_index = bath isbn\n",
         {},
         {},
         u + "3：[source nlc] sru_index"},
        {"empty index", nlc + "sru_index =\n", {}, {}, u + "3：[source nlc] sru_index"},
        {"user with a control byte",
         nlc + "user = a\x1b"
               "b\n",
         {},
         {},
         u + "3：[source nlc] user 的值“a\\x1bb”"},
        {"password with a control byte",
         nlc + "password = s3cret-pw\x07\n",
         {},
         {},
         u + "3：[source nlc] password 的值不可用：不能含控制字符"},
        {"password from the environment",
         nlc,
         {{"VERODE_SOURCE_NLC_PASSWORD", "s3cret-pw\x1b"}},
         {},
         "环境变量 VERODE_SOURCE_NLC_PASSWORD：[source nlc] password 的值不可用"},
        {"sources names no section",
         "sources = nlc, calis\n" + nlc,
         {},
         {},
         u + "1：sources 的值“nlc, calis”不可用：没有名为“calis”的来源"},
        {"sources repeats a name",
         nlc + "[verode]\nsources = nlc,opac,nlc\n",
         {},
         {},
         u + "4：sources 的值“nlc,opac,nlc”不可用：来源“nlc”重复"},
        {"sources with an empty name",
         "sources = opac,,\n",
         {},
         {},
         u + "1：sources 的值“opac,,”不可用"},
        {"sources from the environment",
         nlc,
         {{"VERODE_SOURCES", "nlc, loc"}},
         {},
         "环境变量 VERODE_SOURCES：sources 的值“nlc, loc”不可用：没有名为“loc”的来源"},
        {"--source of another scheme",
         "",
         {},
         {SourceFlag("https://sru.example.org/sru")},
         "参数 --source：“https://sru.example.org/sru”不可用：应以 z3950://"},
        {"--source without a database",
         "",
         {},
         {SourceFlag("z3950://a.example:210")},
         "参数 --source：“z3950://a.example:210”不可用"},
        {"--source twice",
         "",
         {},
         {SourceFlag("z3950://a.example/d"), SourceFlag("z3950://a.example/d")},
         "参数 --source：“z3950://a.example/d”不可用：同一地址给了两次"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SettingsLayers layers;
        layers.files.push_back({kUser, c.userFile});
        layers.environment = Environment(c.environment);
        layers.flags = c.flags;
        const LoadedSettings loaded = LoadSettings(DefaultSettings(), layers);
        EXPECT_FALSE(loaded);
        EXPECT_THAT(loaded.error, ::testing::StartsWith(c.says));
        EXPECT_THAT(loaded.error, Not(HasSubstr(kSecret)));
    }
}

TEST(SourceOrder, FollowsSourcesOrTheSectionsThenTheFlagsBeforeTheOpac) {
    struct Case {
        const char* name;
        std::string userFile;
        std::vector<std::string> flags;
        std::vector<std::string> expected;
    };
    const std::string sections =
        "[source nlc]\nurl = z3950://z3950.example.org/UCS01U\n"
        "[source opac]\nmin_interval_ms = 800\n"
        "[source calis]\nurl = z3950://union.example.org/UNION\n";
    const std::string a = "z3950://127.0.0.1:2100/Default";
    const std::string b = "sru://127.0.0.1:8080/sru";
    const Case cases[] = {
        {"nothing configured", "", {}, {"opac"}},
        {"sections in their order, the OPAC last", sections, {}, {"nlc", "calis", "opac"}},
        {"sources before the sections it names",
         "sources = calis , opac,nlc\n" + sections,
         {},
         {"calis", "opac", "nlc"}},
        {"sources without the OPAC", sections + "[verode]\nsources = nlc\n", {}, {"nlc"}},
        {"the OPAC named without a section", "sources = opac\n", {}, {"opac"}},
        {"no source at all", sections + "[verode]\nsources =\n", {}, {}},
        {"flags alone", "", {a, b}, {a, b, "opac"}},
        {"flags after the sections", sections, {a, b}, {"nlc", "calis", a, b, "opac"}},
        {"flags before the OPAC sources names",
         "sources = opac, nlc\n" + sections,
         {a},
         {a, "opac", "nlc"}},
        {"flags last when sources leaves the OPAC out",
         "sources = calis\n" + sections,
         {b, a},
         {"calis", b, a}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<SettingValue> flags;
        for (const std::string& url : c.flags) {
            flags.push_back(SourceFlag(url));
        }
        const LoadedSettings loaded = LoadUserFile(c.userFile, flags);
        ASSERT_TRUE(loaded) << loaded.error;
        EXPECT_THAT(Names(loaded.settings), ElementsAreArray(c.expected));
        for (const SourceSettings& s : loaded.settings.sources) {
            if (s.name == "opac") {
                EXPECT_EQ(s.minIntervalMs,
                          c.userFile.find("[source opac]") == std::string::npos ? 500 : 800);
            } else if (s.name.find("://") != std::string::npos) {
                // A --source target is its URL with every default.
                EXPECT_EQ(s.url, s.name);
                EXPECT_EQ(s.timeoutMs, 30'000);
                EXPECT_EQ(s.syntax, RecordSyntax::Unimarc);
            }
        }
    }
}

// The list a caller (a test, a front end) hands in as the defaults stands
// until a layer says something of sources.
TEST(SourceOrder, KeepsTheDefaultsListUntilALayerNamesASource) {
    Settings defaults = DefaultSettings();
    SourceSettings z;
    z.name = "z";
    z.url = "z3950://z/Z";
    defaults.sources.insert(defaults.sources.begin(), z);
    EXPECT_THAT(Names(LoadSettings(defaults, {}).settings), ElementsAreArray({"z", "opac"}));
    EXPECT_THAT(Names(LoadSettings(defaults, {{{kUser, "sources = opac\n"}}, {}, {}, {}}).settings),
                ElementsAreArray({"opac"}));
}

TEST(SourceLayers, LaterLayersOverrideASectionKeyByKey) {
    SettingsLayers layers;
    layers.files.push_back({kSystem,
                            "sources = nlc, opac\n"
                            "[source nlc]\n"
                            "url = z3950://z3950.example.org/UCS01U\n"
                            "timeout_ms = 5000\n"
                            "user = site\n"
                            "password = from-etc\n"});
    layers.files.push_back({kUser,
                            "[source union-cat.v2]\n"
                            "url = sru://union.example.org/sru\n"
                            "[source nlc]\n"
                            "timeout_ms = 9000\n"});
    layers.environment = Environment({{"VERODE_SOURCE_NLC_PASSWORD", "from-env"},
                                      {"VERODE_SOURCE_UNION_CAT_V2_PASSWORD", "union-env"},
                                      {"VERODE_SOURCES", "union-cat.v2,nlc,opac"}});
    LoadedSettings loaded = LoadSettings(DefaultSettings(), layers);
    ASSERT_TRUE(loaded) << loaded.error;
    ASSERT_THAT(Names(loaded.settings), ElementsAreArray({"union-cat.v2", "nlc", "opac"}));
    const SourceSettings& nlc = loaded.settings.sources[1];
    EXPECT_EQ(nlc.url, "z3950://z3950.example.org/UCS01U");
    EXPECT_EQ(nlc.timeoutMs, 9000);
    EXPECT_EQ(nlc.user, "site");
    EXPECT_EQ(nlc.password, "from-env");
    EXPECT_EQ(loaded.settings.sources[0].password, "union-env");
    EXPECT_EQ(loaded.origins.at("sources"), "环境变量 VERODE_SOURCES");
    EXPECT_EQ(loaded.origins.at("source nlc"),
              std::string(kSystem) + ":2，" + kUser + ":3，环境变量 VERODE_SOURCE_NLC_PASSWORD");

    // The file named for the run is over the environment, a flag over both.
    layers.commandLineFile =
        ConfigFile{"run.conf", "sources = opac\n[source nlc]\npassword = run\n"};
    layers.flags.push_back(SourceFlag("z3950://127.0.0.1:2100/Default"));
    loaded = LoadSettings(DefaultSettings(), layers);
    ASSERT_TRUE(loaded) << loaded.error;
    EXPECT_THAT(Names(loaded.settings),
                ElementsAreArray({"z3950://127.0.0.1:2100/Default", "opac"}));
    EXPECT_EQ(loaded.origins.at("sources"), "run.conf:1");
    EXPECT_EQ(loaded.origins.at("source z3950://127.0.0.1:2100/Default"), "参数 --source");
}

TEST(FormatEffectiveSettings, ListsEverySourceWithOriginAndNeverThePassword) {
    SettingsLayers layers;
    layers.files.push_back({kUser,
                            "\n[source nlc]\n"
                            "url = z3950://z3950.example.org:2100/UCS01U\n"
                            "charset = utf-8\n"
                            "timeout_ms = 30000\n"
                            "user = site\n"
                            "password = s3cret-pw\n"});
    layers.flags.push_back(SourceFlag("sru://127.0.0.1:8080/sru"));
    const std::string shown = FormatEffectiveSettings(LoadSettings(DefaultSettings(), layers));
    EXPECT_THAT(shown,
                HasSubstr("\nsources                 = nlc, sru://127.0.0.1:8080/sru, opac"
                          "  （参数 --source）\n"
                          "source nlc              = z3950://z3950.example.org:2100/UCS01U"
                          " charset=utf-8 user=site password=******  （" +
                          std::string(kUser) +
                          ":2）\n"
                          "source sru://127.0.0.1:8080/sru = sru://127.0.0.1:8080/sru  "
                          "（参数 --source）\n"
                          "source opac             = （网页 OPAC，见 opac_host）  （内置）\n"));
    EXPECT_THAT(shown, Not(HasSubstr(kSecret)));

    // Nothing configured: the OPAC alone, as it always was.
    const std::string plain = FormatEffectiveSettings(LoadSettings(DefaultSettings(), {}));
    EXPECT_THAT(plain,
                HasSubstr("\nsources                 = opac  （内置）\n"
                          "source opac             = （网页 OPAC，见 opac_host）  （内置）\n"));
}

}  // namespace
}  // namespace verode
