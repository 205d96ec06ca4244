/*
 * Tests how configuration files are found on a real disk, which kinds of file are refused, and how
 * the messages name them. The fixture points XDG_CONFIG_HOME at a temporary directory, so
 * LoadInstalledSettings finds what a test put there as the user file. The environment belongs to
 * the whole process, so a variable has to be set before the load and cleared before the next test.
 * The example configuration is tested without the fixture: it is uncommented in memory and handed
 * straight to LoadSettings.
 */
#include "settings/config_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

namespace verode {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// UserConfigFile asks a lookup function, so the cases need no real variables. XDG_CONFIG_HOME
// counts only as an absolute path: "relative" or an empty value falls back to .config under HOME,
// and with HOME empty or unset there is no path at all.
TEST(UserConfigFile, FollowsXdgConfigHomeThenHome) {
    struct Case {
        std::map<std::string, std::string, std::less<>> environment;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {{{"XDG_CONFIG_HOME", "/cfg"}, {"HOME", "/home/u"}}, "/cfg/verode/verode.conf"},
        {{{"HOME", "/home/u"}}, "/home/u/.config/verode/verode.conf"},
        {{{"XDG_CONFIG_HOME", ""}, {"HOME", "/home/u"}}, "/home/u/.config/verode/verode.conf"},
        {{{"XDG_CONFIG_HOME", "relative"}, {"HOME", "/home/u"}},
         "/home/u/.config/verode/verode.conf"},
        {{{"HOME", ""}}, std::nullopt},
        {{}, std::nullopt},
    };
    for (const Case& c : cases) {
        // An unset name gives nullopt and a name set to nothing gives an empty string, so the
        // table can tell the two apart.
        const auto lookup = [&c](std::string_view name) -> std::optional<std::string> {
            const auto found = c.environment.find(name);
            return found == c.environment.end() ? std::nullopt : std::optional(found->second);
        };
        EXPECT_EQ(UserConfigFile(lookup), c.expected);
    }
}

// The real files under a temporary XDG_CONFIG_HOME.
class InstalledSettings : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run side by side out of each other's files.
        // Tests within one process reuse the path, which is why TearDown has to remove it.
        m_dir = fs::temp_directory_path() / ("verode-settings-" + std::to_string(::getpid()));
        fs::create_directories(m_dir / "verode");
        ::setenv("XDG_CONFIG_HOME", m_dir.c_str(), 1);
        ::unsetenv("VERODE_AGENCY");
    }
    // GoogleTest calls this after a failed ASSERT too, so a test that stops halfway leaves neither
    // these variables nor its files to the next one.
    void TearDown() override {
        ::unsetenv("XDG_CONFIG_HOME");
        ::unsetenv("VERODE_AGENCY");
        fs::remove_all(m_dir);
    }
    // The temporary stream is destroyed at the end of its statement, so the contents are flushed
    // and the file closed before the path is returned and a load can open it.
    fs::path Write(const fs::path& path, std::string_view contents) {
        std::ofstream(path, std::ios::binary) << contents;
        return path;
    }
    fs::path UserFile() const { return m_dir / "verode" / "verode.conf"; }

    fs::path m_dir;
};

// max_hit_pages is 3 in the user file, 4 in the extra file and 5 in the flag, so 5 must win. The
// other two keys stop at lower layers: opac_host at the environment, agency at the extra file.
TEST_F(InstalledSettings, ReadsUserFileEnvironmentExtraFileAndFlags) {
    Write(UserFile(), "opac_host = opac.example\nagency = 用户馆\nmax_hit_pages = 3\n");
    const fs::path extra = Write(m_dir / "extra.conf", "agency = 额外馆\nmax_hit_pages = 4\n");
    ::setenv("VERODE_AGENCY", "环境馆", 1);
    ::setenv("VERODE_OPAC_HOST", "opac.from.environment", 1);
    const LoadedSettings loaded =
        LoadInstalledSettings({{"max_hit_pages", "5", "参数 --max-hit-pages"}}, extra.string());
    ::unsetenv("VERODE_OPAC_HOST");
    // VERODE_OPAC_HOST is cleared before this line because a failing ASSERT leaves the test at
    // once, and TearDown does not clear that variable.
    ASSERT_TRUE(loaded) << loaded.error;
    EXPECT_EQ(loaded.settings.opacHost, "opac.from.environment");
    // The file named for this run overrides the environment, the flags it.
    EXPECT_EQ(loaded.origins.at("agency"), extra.string() + ":1");
    EXPECT_EQ(loaded.settings.maxHitPages, 5);
}

// The user file is optional. A file that the caller names was asked for, so its absence fails the
// load and the message quotes the path.
TEST_F(InstalledSettings, MissingUserFileIsFineMissingExtraFileIsNot) {
    const LoadedSettings plain = LoadInstalledSettings();
    ASSERT_TRUE(plain) << plain.error;
    EXPECT_EQ(plain.settings.serviceHost, DefaultSettings().serviceHost);

    const std::string missing = (m_dir / "nowhere.conf").string();
    const LoadedSettings refused = LoadInstalledSettings({}, missing);
    EXPECT_FALSE(refused);
    EXPECT_THAT(refused.error, HasSubstr(missing));
}

TEST_F(InstalledSettings, AnUnreadableFileIsAnError) {
    // A folder where the file should be cannot be read, even by root.
    fs::create_directory(UserFile());
    const LoadedSettings loaded = LoadInstalledSettings();
    EXPECT_FALSE(loaded);
    EXPECT_THAT(loaded.error, HasSubstr(UserFile().string()));
}

TEST_F(InstalledSettings, OnlyAPlainFileOfASensibleSizeIsRead) {
    // A pipe where the user file belongs would wait for a writer at every
    // start; a device without end, or a mistaken huge file, would fill memory.
    ASSERT_EQ(::mkfifo(UserFile().c_str(), 0600), 0);
    // Nothing ever opens this pipe for writing, so a plain blocking open would hang the test here.
    const LoadedSettings fifo = LoadInstalledSettings();
    EXPECT_FALSE(fifo);
    EXPECT_THAT(fifo.error, HasSubstr(UserFile().string() + "：不是普通文件"));
    // Left in place, the pipe would make the later loads fail on the user file, and the last one
    // in this test has to succeed.
    fs::remove(UserFile());

    const LoadedSettings device = LoadInstalledSettings({}, std::string("/dev/zero"));
    EXPECT_FALSE(device);
    EXPECT_THAT(device.error, HasSubstr("/dev/zero：不是普通文件"));

    // 2 << 20 is 2,097,152 bytes. They are all '#', one long comment, so only the size can be the
    // reason for refusal.
    const fs::path huge = Write(m_dir / "huge.conf", std::string(2 << 20, '#'));
    const LoadedSettings tooLarge = LoadInstalledSettings({}, huge.string());
    EXPECT_FALSE(tooLarge);
    EXPECT_THAT(tooLarge.error, HasSubstr(huge.string() + "：文件太大"));

    // A pipe named for one run is read, as `--config <(…)` gives one.
    const fs::path named = m_dir / "named.fifo";
    ASSERT_EQ(::mkfifo(named.c_str(), 0600), 0);
    // Opening a pipe for writing blocks until a reader opens it, so the writer needs its own
    // thread while the load reads on this one.
    std::thread writer([&] { std::ofstream(named) << "agency = 管道馆\n"; });
    const LoadedSettings piped = LoadInstalledSettings({}, named.string());
    // Join before the ASSERT: returning early with a joinable std::thread would end the whole
    // process through std::terminate.
    writer.join();
    ASSERT_TRUE(piped) << piped.error;
    EXPECT_EQ(piped.origins.at("agency"), named.string() + ":1");
}

TEST_F(InstalledSettings, AFileNameIsQuotedWithItsControlBytesShown) {
    fs::create_directory(m_dir / "folder\a.conf");
    struct Case {
        const char* name;
        fs::path file;
        std::string shown;
    };
    const Case cases[] = {
        {"missing", m_dir / "no\x1b[31mwhere.conf",
         "找不到配置文件 " + m_dir.string() + "/no\\x1b[31mwhere.conf"},
        {"unreadable", m_dir / "folder\a.conf",
         "无法读取配置文件 " + m_dir.string() + "/folder\\x07.conf：不是普通文件"},
    };
    for (const Case& c : cases) {
        const LoadedSettings loaded = LoadInstalledSettings({}, c.file.string());
        EXPECT_FALSE(loaded) << c.name;
        // The whole message is compared, so a raw ESC or BEL cannot remain anywhere in it. The
        // folder exists and is told apart from the missing file by its reason.
        EXPECT_EQ(loaded.error, c.shown) << c.name;
    }
}

TEST_F(InstalledSettings, ABadLineInTheUserFileNamesFileLineAndKey) {
    Write(UserFile(), "\n\nhttp_total_timeout_ms = 1m\n");
    const LoadedSettings loaded = LoadInstalledSettings();
    EXPECT_FALSE(loaded);
    EXPECT_THAT(loaded.error, HasSubstr(UserFile().string() + ":3：http_total_timeout_ms"));
}

// The example shipped for administrators must stay readable: every key it
// offers, uncommented, is one the loader knows, with a value it accepts.
TEST(ExampleConfiguration, LoadsWithEveryKeyUncommented) {
    const fs::path example = fs::path(VERODE_FIXTURES_DIR) / "../../dist/unix/verode.conf.example";
    std::ifstream in(example, std::ios::binary);
    ASSERT_TRUE(in) << example;
    std::string contents;
    int keys = 0;
    for (std::string line; std::getline(in, line);) {
        // Prose comments start "# "; a key waiting to be set starts "#key",
        // a source section "#[".
        if (line.size() > 1 && line[0] == '#' && line[1] >= 'a' && line[1] <= 'z') {
            line.erase(0, 1);
            ++keys;
        } else if (line.starts_with("#[")) {
            line.erase(0, 1);
        }
        // One line goes out for each line read, so a line number in an error is also the line in
        // the example itself.
        contents += line + "\n";
    }
    const LoadedSettings loaded =
        LoadSettings(DefaultSettings(), {{{example.string(), contents}}, {}, {}, {}});
    ASSERT_TRUE(loaded) << loaded.error;
    // Counts the keys that were uncommented, so a key added to the example or dropped from it has
    // to change this number. It also fails if the loop recognised nothing and the load passed on
    // comments alone.
    EXPECT_EQ(keys, 29);
    // A key that the example does not set would keep the origin 内置 and fail here.
    for (const auto& [key, origin] : loaded.origins) {
        EXPECT_THAT(origin, HasSubstr(example.string())) << key;
    }
}

}  // namespace
}  // namespace verode
