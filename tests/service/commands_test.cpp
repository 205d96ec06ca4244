/*
 * Runs the service's command lines and checks the exit code, the printed text and what is left in
 * the database. Most tests go through Cli, which calls RunServiceCommand in this process with a
 * fixed clock, its own variables and a typed password, and then opens the database anew to see
 * what was stored. The tests of --version and Ctrl-C start the real program on a terminal instead.
 * Throughout, 0 means done, 1 that a well-formed command could not be carried out, and 2 that it
 * was used wrongly. Commands that work on stored data need init first.
 */
#include "admin/serve_command.h"
#include "admin/service_commands.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <csignal>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "service_fixture.h"
#include "store/open_store.h"
#include "store/password_hash.h"
#include "store/timestamp.h"
#include "terminal_process.h"
#include "verode/build_settings.h"

namespace verode::service {
namespace {

using test::BuildRecord;
using test::TempFolder;

// A command line run against a database in a temporary folder, with its own
// environment variables and typed password.
class Cli {
public:
    // The path alone is made here; the database file does not exist until a test runs init.
    Cli() : m_db((m_folder.Path() / "service.db").string()) {}

    // Takes the words after the program's name and returns the exit code. The database option is
    // added here, so a test that passes --db itself gives it twice.
    int Run(std::vector<std::string> args) {
        // Out and Err thus hold the text of the latest run and nothing from earlier ones.
        m_out.str("");
        m_err.str("");
        // Before a "--", after which it would be an operand.
        args.insert(std::find(args.begin(), args.end(), "--"), "--db=" + m_db);
        CommandEnvironment environment{
            m_out,
            m_err,
            [this](std::string_view name) -> std::optional<std::string> {
                // A variable that is missing gives nullopt, which differs from one set to an empty
                // string. The map is read when the command asks, so a test may change it between
                // runs.
                const auto it = env.find(std::string(name));
                return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
            },
            [this] { return typedPassword; },
            [] { return marc::LocalDateTime{2027, 6, 15, 9, 0, 0}; },
            [this] { return stopRequested(); },
        };
        return RunServiceCommand(args, environment);
    }

    std::string Out() const { return m_out.str(); }
    std::string Err() const { return m_err.str(); }
    const std::string& DatabaseFile() const { return m_db; }
    std::filesystem::path Folder() const { return m_folder.Path(); }
    // A new connection for each call, so a test sees what the command committed.
    std::unique_ptr<CatalogueStore> Open() const {
        return OpenCatalogueStore(m_db, CatalogueStore::OpenMode::Existing);
    }

    // Lets account add run without a prompt. Tests of the typed password clear this map first.
    std::map<std::string, std::string> env = {{"VERODE_SERVICE_PASSWORD", "Secret#77"}};
    // Left empty, it stands for nobody having typed a password.
    std::optional<std::string> typedPassword;
    // Asked while serve serves: serve stops at once, unless a test wants to
    // look around first.
    std::function<bool()> stopRequested = [] { return true; };

private:
    // Must stay above m_db: members are initialised in this order, and m_db is built from this
    // folder's path.
    TempFolder m_folder;
    std::string m_db;
    std::ostringstream m_out;
    std::ostringstream m_err;
};

TEST(Commands, AccountsAreAddedChangedBarredAndListed) {
    Cli cli;
    ASSERT_EQ(cli.Run({"init"}), 0) << cli.Err();
    ASSERT_EQ(cli.Run({"account", "add", "lib01", "--name", "张三", "--valid-until", "2027-12-31",
                       "--allowance", "100", "--hash-cost", "1"}),
              0)
        << cli.Err();
    // The name was given in UTF-8, and the four bytes expected here are its two characters in GBK.
    const Account added = cli.Open()->FindAccount("lib01").value();
    EXPECT_EQ(added.name, "\xD5\xC5\xC8\xFD") << "kept in GBK";
    EXPECT_TRUE(VerifyPassword("Secret#77", added.passwordHash));

    // 100 - 30 leaves 70. Taking 71 more would end at -1, so the next command is refused with 1,
    // not 2: the number is well formed, but the stored balance does not allow it. The list below
    // still shows 70.
    EXPECT_EQ(cli.Run({"account", "set", "lib01", "--add-allowance", "-30"}), 0) << cli.Err();
    EXPECT_EQ(cli.Run({"account", "set", "lib01", "--add-allowance", "-71"}), 1);
    EXPECT_EQ(cli.Run({"account", "bar", "lib01"}), 0);
    EXPECT_EQ(cli.Run({"account", "list"}), 0);
    EXPECT_NE(cli.Out().find("lib01\t张三\t2027-12-31\t70\tbarred"), std::string::npos)
        << cli.Out();
    EXPECT_EQ(cli.Run({"account", "unbar", "lib01"}), 0);
    // One day before the clock's 2027-06-15, so the account must now be listed as expired.
    EXPECT_EQ(cli.Run({"account", "set", "lib01", "--valid-until", "2027-06-14"}), 0);
    EXPECT_EQ(cli.Run({"account", "list"}), 0);
    EXPECT_NE(cli.Out().find("lib01\t张三\t2027-06-14\t70\texpired"), std::string::npos)
        << cli.Out();

    // With the variable gone, the command has to take the typed password.
    cli.env.clear();
    cli.typedPassword = "新密码1";
    EXPECT_EQ(cli.Run({"account", "set", "lib01", "--password", "--hash-cost", "1"}), 0)
        << cli.Err();
    const Account changed = cli.Open()->FindAccount("lib01").value();
    // The literal is split before the 1 because a hex escape takes every hex digit that follows,
    // and \xEB1 would be read as one escape.
    EXPECT_TRUE(
        VerifyPassword("\xD0\xC2\xC3\xDC\xC2\xEB"
                       "1",
                       changed.passwordHash))
        << "the typed password is kept as the GBK bytes the client sends";
    // The new password replaces the old one; both must not work side by side.
    EXPECT_FALSE(VerifyPassword("Secret#77", changed.passwordHash));

    EXPECT_EQ(cli.Run({"account", "bar", "nobody"}), 1);
    EXPECT_NE(cli.Err().find("no account nobody"), std::string::npos);
}

// Wrong passwords from anywhere lock an account, so whoever knows a library's
// code can lock it: the administrator sees the lock and lifts it, directly
// or with a new password.
TEST(Commands, AnAccountLockedByWrongPasswordsIsShownAndCanBeUnlocked) {
    Cli cli;
    ASSERT_EQ(cli.Run({"init"}), 0) << cli.Err();
    ASSERT_EQ(cli.Run({"account", "add", "lib01", "--valid-until", "2027-12-31", "--allowance", "5",
                       "--hash-cost", "1"}),
              0)
        << cli.Err();
    // Writes twenty failures straight to the store, as no service is running. They are dated 08:55
    // and the commands run at 09:00, so 300 of the window's 600 seconds have passed and the lock
    // still holds.
    const auto lock = [&cli] {
        const std::int64_t now = EpochSecondsOf(marc::LocalDateTime{2027, 6, 15, 8, 55, 0});
        for (int i = 0; i < 20; ++i) {
            cli.Open()->CountLoginFailure(LoginSubject::Account, "lib01", now, {600, 20});
        }
    };
    // The state is the last column, so this returns the text after the last tab, newline included.
    // It relies on there being one account. Without a tab the whole output comes back, to be seen
    // in the failed comparison.
    const auto state = [&cli] {
        EXPECT_EQ(cli.Run({"account", "list"}), 0) << cli.Err();
        const std::string out = cli.Out();
        const std::size_t tab = out.rfind('\t');
        return tab == std::string::npos ? out : out.substr(tab + 1);
    };
    EXPECT_EQ(state(), "active\n");
    lock();
    EXPECT_EQ(state(), "locked\n");
    EXPECT_EQ(cli.Run({"account", "unlock", "lib01"}), 0) << cli.Err();
    EXPECT_EQ(cli.Out(), "account lib01 unlocked\n");
    EXPECT_EQ(state(), "active\n");
    // Unlocking an account that is not locked is no error; the message alone tells the difference.
    EXPECT_EQ(cli.Run({"account", "unlock", "lib01"}), 0) << cli.Err();
    EXPECT_NE(cli.Out().find("was not locked"), std::string::npos) << cli.Out();

    // Locked and barred are separate states that can hold together. A new password lifts the lock
    // but leaves the bar, which is the administrator's own decision.
    lock();
    EXPECT_EQ(cli.Run({"account", "bar", "lib01"}), 0);
    EXPECT_EQ(state(), "barred, locked\n");
    EXPECT_EQ(cli.Run({"account", "set", "lib01", "--password", "--hash-cost", "1"}), 0)
        << cli.Err();
    EXPECT_EQ(state(), "barred\n");

    EXPECT_EQ(cli.Run({"account", "unlock", "nobody"}), 1);
    EXPECT_NE(cli.Err().find("no account nobody"), std::string::npos) << cli.Err();
}

TEST(Commands, PasswordsNeverComeFromArgumentsAndAreNeverKept) {
    Cli cli;
    ASSERT_EQ(cli.Run({"init"}), 0);
    // A complete command but for the password, so a refusal below can be put down to the password
    // alone.
    const std::vector<std::string> add = {"account",    "add",         "lib01", "--valid-until",
                                          "2027-12-31", "--allowance", "1",     "--hash-cost",
                                          "1"};
    auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = add;
        args.insert(args.end(), extra.begin(), extra.end());
        return args;
    };
    // Three ways to put a password on the command line: as a value after =, after a shortened
    // option, and as a word after the real --password, which takes no value. The variable is still
    // set here, so the refusals are not for want of a password.
    EXPECT_EQ(cli.Run(with({"--password=Secret#77"})), 2);
    EXPECT_EQ(cli.Run(with({"--pass", "Secret#77"})), 2);
    EXPECT_EQ(cli.Run(with({"--password", "Secret#77"})), 2);

    cli.env.clear();
    EXPECT_EQ(cli.Run(add), 1) << "neither the variable nor a typed password";
    EXPECT_NE(cli.Err().find("no password"), std::string::npos);
    // A leading blank is refused with 1, since a client that trims its input could never send this
    // password.
    cli.typedPassword = " padded";
    EXPECT_EQ(cli.Run(add), 1) << "the client would trim it";
    cli.typedPassword = "Secret#77";
    ASSERT_EQ(cli.Run(add), 0) << cli.Err();
    EXPECT_EQ(cli.Run({"account", "list"}), 0);
    EXPECT_EQ(cli.Out().find("Secret#77"), std::string::npos);
    // "$y$" is how a yescrypt hash begins, so the list must show neither the password nor its
    // hash.
    EXPECT_EQ(cli.Out().find("$y$"), std::string::npos);

    // Recent writes may still be in the write-ahead log and not yet in the main file, so both are
    // searched for the plain text.
    for (const char* suffix : {"", "-wal"}) {
        const std::string bytes = test::FileBytes(cli.DatabaseFile() + suffix);
        EXPECT_EQ(bytes.find("Secret#77"), std::string::npos) << "in " << suffix;
    }
}

TEST(Commands, RefuseAccountFieldsTheClientCannotUse) {
    Cli cli;
    ASSERT_EQ(cli.Run({"init"}), 0);
    struct Case {
        const char* name;
        std::string code;
        std::vector<std::string> options;
    };
    // Each row has one wrong field. 2027 is no leap year, so it has no 29 February; 2147483648 is
    // 2^31, one more than a signed 32-bit number holds; and 亅 has a GBK form whose second byte is
    // 0x7C, the same as the bar.
    const Case cases[] = {
        {"blank in the code", "lib 01", {}},
        {"seventeen characters", "abcdefghijklmnopq", {}},
        {"the anonymous code", "wudcjt41_zwkz", {}},
        {"character without GBK form", "lib\xF0\x9F\x98\x80", {}},
        {"bar in the name", "lib01", {"--name", "a|b"}},
        {"GBK trail byte that is a bar", "lib01", {"--name", "亅"}},
        {"no such day", "lib01", {"--valid-until", "2027-02-29"}},
        {"date in another form", "lib01", {"--valid-until", "2027/12/31"}},
        {"allowance beyond 32 bits", "lib01", {"--allowance", "2147483648"}},
        {"negative allowance", "lib01", {"--allowance", "-1"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"account", "add", c.code, "--hash-cost", "1"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        // Fills in whichever of the two options the row leaves out, so that its one bad field is
        // the sole reason to refuse. The third character, v or a, tells which default to use.
        for (const char* option : {"--valid-until", "--allowance"}) {
            if (std::find(args.begin(), args.end(), option) == args.end()) {
                args.insert(args.end(), {option, option[2] == 'v' ? "2027-12-31" : "5"});
            }
        }
        EXPECT_EQ(cli.Run(args), 2) << c.name;
    }
    // A refused command must not leave an account behind.
    EXPECT_TRUE(cli.Open()->ListAccounts().empty());
    EXPECT_EQ(cli.Run({"account", "add", "图书馆", "--valid-until", "2027-12-31", "--allowance",
                       "5", "--hash-cost", "1"}),
              0)
        << "a Chinese code of three characters is fine";
}

TEST(Commands, ImportReportsWhatItSkipped) {
    Cli cli;
    ASSERT_EQ(cli.Run({"init"}), 0);
    const std::filesystem::path file = cli.Folder() / "records.iso";
    {
        // The inner block closes the stream, so the file is complete before import reads it. The
        // first record has a usable ISBN-10, the second the word "none" in its place.
        std::ofstream out(file, std::ios::binary);
        out << BuildRecord("7-5037-1744-0", "one") << "\r\n"
            << BuildRecord("none", "two") << "\r\n";
    }
    // A skipped record does not fail the import: the exit code is 0, and the skipped record is
    // named by its position, counted from 1, with the reason.
    EXPECT_EQ(cli.Run({"import", "--database", "2", file.string()}), 0) << cli.Err();
    EXPECT_NE(cli.Out().find("imported 1 record into database 2 国图标准; skipped 1"),
              std::string::npos)
        << cli.Out();
    EXPECT_NE(cli.Out().find("skipped record 2 ("), std::string::npos) << cli.Out();
    EXPECT_NE(cli.Out().find("010 $a is no usable ISBN: none"), std::string::npos);

    // Database 5 is wrong use and gives 2; a missing file is a failure at run time and gives 1.
    EXPECT_EQ(cli.Run({"import", "--database", "5", file.string()}), 2);
    EXPECT_EQ(cli.Run({"import", "--database", "1", (cli.Folder() / "missing.iso").string()}), 1);
    EXPECT_EQ(cli.Run({"database", "list"}), 0);
    EXPECT_NE(cli.Out().find("2\t国图标准\t1 record\tOPAC search allowed"), std::string::npos)
        << cli.Out();
}

TEST(Commands, DatabasesAllowOrForbidTheOpacSearch) {
    Cli cli;
    ASSERT_EQ(cli.Run({"init"}), 0);
    // Set to "no" and back to "yes", so each value is seen to take effect whatever the database
    // started with. Entry [3] of the list is database 4, as the list begins with database 1.
    EXPECT_EQ(cli.Run({"database", "set", "4", "--opac-fallback", "no"}), 0);
    EXPECT_FALSE(cli.Open()->ListDatabases()[3].opacFallback);
    EXPECT_EQ(cli.Run({"database", "set", "4", "--opac-fallback", "yes"}), 0);
    EXPECT_TRUE(cli.Open()->ListDatabases()[3].opacFallback);
    EXPECT_EQ(cli.Run({"database", "set", "0", "--opac-fallback", "no"}), 2);
    EXPECT_EQ(cli.Run({"database", "set", "4", "--opac-fallback", "maybe"}), 2);
}

TEST(Commands, ReportsShowWhatClientsSent) {
    Cli cli;
    ASSERT_EQ(cli.Run({"init"}), 0);
    // Put straight into the store with the library's name in GBK, the way it is kept; the command
    // has to print it as UTF-8.
    cli.Open()->AddReport(
        UsageReport{0, "\xCD\xBC\xCA\xE9\xB9\xDD", 20, 12, 15, "2027-06-15 08:00:00", "127.0.0.1"},
        "2027-06-15", {1, 1});
    EXPECT_EQ(cli.Run({"reports", "--limit", "5"}), 0);
    EXPECT_NE(cli.Out().find("2027-06-15 08:00:00\t127.0.0.1\t图书馆\t20\t12\t15"),
              std::string::npos)
        << cli.Out();
}

TEST(Commands, WrongUseGivesUsageAndCommandsNeedAServiceDatabase) {
    Cli cli;
    // init has not been run, so these refusals also show that wrong use is found without a
    // database: each gives 2, where the well-formed account list further down gives 1.
    EXPECT_EQ(cli.Run({"frobnicate"}), 2);
    EXPECT_EQ(cli.Run({"reports", "--limit"}), 2);
    EXPECT_EQ(cli.Run({"reports", "--bogus"}), 2);
    // Beyond 65535, the highest port number.
    EXPECT_EQ(cli.Run({"serve", "--port", "70000"}), 2);
    EXPECT_EQ(cli.Run({"serve", "--client-version", "1.3a"}), 2);
    EXPECT_EQ(cli.Run({"serve", "--tls-cert", "service.crt"}), 2) << "a certificate needs its key";
    EXPECT_EQ(cli.Run({"serve", "--trusted-proxy", "proxy.example"}), 2);
    EXPECT_EQ(cli.Run({"serve", "--queue-timeout", "0"}), 2);
    EXPECT_EQ(cli.Run({"serve", "--reports-daily", "-1"}), 2);
    EXPECT_EQ(cli.Run({"serve", "--reports-daily-total", "many"}), 2);
    EXPECT_EQ(cli.Run({"serve", "--tls-handshakes", "0"}), 2);
    for (const char* command : {"init", "demo", "reports", "serve"}) {
        EXPECT_EQ(cli.Run({command, "extra"}), 2)
            << command << " with an argument it has no use for";
        EXPECT_EQ(cli.Run({command, "--db="}), 2) << command << " on an empty --db";
    }
    EXPECT_EQ(cli.Run({"account", "list"}), 1) << "no database yet";
    // A file that exists but is not a database gives the same exit code as a missing one.
    std::ofstream(cli.DatabaseFile()) << "not a database";
    EXPECT_EQ(cli.Run({"account", "list"}), 1);
    // The database file holds plain text at this point, and --help is still answered with 0, so it
    // cannot depend on opening the database.
    for (const char* command :
         {"init", "demo", "import", "database", "account", "reports", "serve"}) {
        EXPECT_EQ(cli.Run({command, "--help"}), 0) << command;
        EXPECT_NE(cli.Out().find("Usage: verode-service " + std::string(command)),
                  std::string::npos)
            << command;
    }
}

// Options in every GNU spelling, with every command: "--name=value" as well
// as "--name value", and "--" before operands.
TEST(Commands, OptionsTakeEveryGnuSpelling) {
    Cli cli;
    ASSERT_EQ(cli.Run({"init"}), 0) << cli.Err();
    // The rows run in order on one database and alternate between no and yes. Each has to change
    // what the row before it left, so an option that was ignored would show.
    const struct {
        const char* what;
        std::vector<std::string> args;
        bool opacAllowed;
    } kCases[] = {
        {"a value after =", {"database", "set", "4", "--opac-fallback=no"}, false},
        {"a value apart", {"database", "set", "4", "--opac-fallback", "yes"}, true},
        {"operands after --", {"database", "set", "--opac-fallback=no", "--", "4"}, false},
        {"options between operands", {"database", "--opac-fallback", "yes", "set", "4"}, true},
    };
    for (const auto& c : kCases) {
        EXPECT_EQ(cli.Run(c.args), 0) << c.what << ": " << cli.Err();
        EXPECT_EQ(cli.Open()->ListDatabases()[3].opacFallback, c.opacAllowed) << c.what;
    }
    EXPECT_EQ(cli.Run({"reports", "--limit=5"}), 0) << cli.Err();
    // A "--" with no operand after it is accepted. Run puts its database option in front of it,
    // where it still counts as an option.
    EXPECT_EQ(cli.Run({"account", "list", "--"}), 0) << cli.Err();
    EXPECT_EQ(cli.Run({"init", "-h"}), 0) << cli.Err();
    EXPECT_NE(cli.Out().find("Usage: verode-service init"), std::string::npos);
}

TEST(Commands, RefusedOptionsAreNamedAsTyped) {
    Cli cli;
    ASSERT_EQ(cli.Run({"init"}), 0) << cli.Err();
    // Run adds its --db after the last word, so in the first row --limit is followed by another
    // option, not by the end of the line. As with --help in the second row, that must not be taken
    // for the value. It is also why the demo row is told that --db was given twice.
    const struct {
        std::vector<std::string> args;
        const char* says;
    } kCases[] = {
        {{"reports", "--limit"}, "verode-service reports: --limit needs a value\n"},
        {{"reports", "--limit", "--help"}, "verode-service reports: --limit needs a value\n"},
        {{"reports", "--bogus=1"}, "verode-service reports: unknown option --bogus\n"},
        {{"serve", "--quiet=yes"}, "verode-service serve: --quiet takes no value\n"},
        {{"reports", "--help=all"}, "verode-service reports: --help takes no value\n"},
        {{"reports", "--limit", "1", "--limit=2"}, "verode-service reports: --limit given twice\n"},
        {{"demo", "--replace", "--db", "x"}, "verode-service demo: --db given twice\n"},
        // Never a prefix: the word after it would be taken for an operand.
        {{"account", "set", "lib01", "--pass", "Secret#77"},
         "verode-service account: unknown option --pass\n"},
        {{"serve", "--tls=x"}, "verode-service serve: unknown option --tls\n"},
        {{"reports", "--lim", "1"}, "verode-service reports: unknown option --lim\n"},
        {{"reports", "--lim"}, "verode-service reports: unknown option --lim\n"},
        {{"init", "-x"}, "verode-service init: unknown option -x\n"},
    };
    for (const auto& c : kCases) {
        const std::string shown = ::testing::PrintToString(c.args);
        EXPECT_EQ(cli.Run(c.args), 2) << shown;
        // A search from the end that may match at position 0 alone is a test for "starts with";
        // more text may follow the message.
        EXPECT_EQ(cli.Err().rfind(c.says, 0), 0u) << shown << "\n" << cli.Err();
    }
}

TEST(Commands, VersionIsAnsweredWithAnyCommand) {
    const test::TempFolder folder;
    const std::string db = (folder.Path() / "service.db").string();
    // The option is answered at any place before "--". In the last row it follows "--" and is an
    // operand, which init has no use for.
    const struct {
        std::vector<std::string> args;
        bool answered;
    } kCases[] = {
        {{"--version"}, true},
        {{"init", "--db", db, "--version"}, true},
        {{"account", "add", "lib01", "--version", "--db", db}, true},
        {{"serve", "--port=0", "--version", "--db", db}, true},
        {{"init", "--db", db, "--", "--version"}, false},
    };
    for (const auto& c : kCases) {
        const std::string shown = ::testing::PrintToString(c.args);
        verode::test::TerminalProcess program(VERODE_SERVICE_PROGRAM, c.args);
        const std::string said = program.ReadUntil("\n");
        const std::optional<int> status = program.Wait();
        // An empty status means the program did not end, and nothing below could be judged.
        ASSERT_TRUE(status) << shown;
        // A terminal turns the newline the program writes into \r\n, so that is what is read back.
        EXPECT_EQ(said == "verode-service " + std::string(build::kVersion) + "\r\n", c.answered)
            << shown << said;
        if (c.answered) {
            EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << shown;
            // The exit code alone would not show that init had been carried out as well; a file at
            // this path would.
            EXPECT_FALSE(std::filesystem::exists(db)) << shown << ": the command ran";
        }
    }
}

// Ctrl-C at either prompt for a new password ends the command, and the
// terminal echoes again for whatever is typed next in the shell.
TEST(Commands, CtrlCAtThePasswordPromptLeavesTheTerminalEchoing) {
    Cli cli;
    ASSERT_EQ(cli.Run({"init"}), 0) << cli.Err();
    // The two rows stop at different prompts. In the second, half a password is typed without a
    // newline, then Ctrl-C; its empty "shown" text means there is nothing to wait for.
    const struct {
        const char* what;
        std::vector<std::string> args;
        std::vector<std::pair<const char*, const char*>> dialogue;  // shown, then typed
    } kCases[] = {
        {"adding, at the first prompt",
         {"account", "add", "lib01", "--valid-until", "2027-12-31", "--allowance", "1"},
         {{"New password: ", "\x03"}}},
        {"adding, at the repeat",
         {"account", "add", "lib01", "--valid-until", "2027-12-31", "--allowance", "1"},
         {{"New password: ", "Secret#77\n"}, {"Repeat the password: ", "Secret"}, {"", "\x03"}}},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--hash-cost", "1", "--db", cli.DatabaseFile()});
        verode::test::TerminalProcess program(VERODE_SERVICE_PROGRAM, args,
                                              {"VERODE_SERVICE_PASSWORD"});
        for (const auto& [shown, typed] : c.dialogue) {
            // Waits for the prompt before typing, so the keys arrive at the stage the row is
            // about.
            EXPECT_NE(program.ReadUntil(shown).find(shown), std::string::npos);
            program.Type(typed);
        }
        const std::optional<int> status = program.Wait();
        ASSERT_TRUE(status) << "the prompt outlived Ctrl-C";
        // The program must die of SIGINT itself rather than exit with a code, which is how a shell
        // learns that it was interrupted.
        EXPECT_TRUE(WIFSIGNALED(*status) && WTERMSIG(*status) == SIGINT) << *status;
        // Asked after the program has ended, when it can no longer put the terminal right.
        EXPECT_TRUE(program.Echoes());
        // Neither interruption may leave an account without a confirmed password.
        EXPECT_FALSE(cli.Open()->FindAccount("lib01"));
    }
}

TEST(Commands, ServingPlainHttpBeyondThisMachineIsWarnedAbout) {
    const struct {
        const char* bind;
        bool tls;
        bool behindProxy;
        bool warned;
    } kCases[] = {
        {"127.0.0.1", false, false, false}, {"127.0.0.2", false, false, false},
        {"::1", false, false, false},       {"0.0.0.0", false, false, true},
        {"::", false, false, true},         {"192.168.1.5", false, false, true},
        {"0.0.0.0", true, false, false},    {"0.0.0.0", false, true, false},
    };
    for (const auto& c : kCases) {
        const std::string warning = PlainHttpWarning(c.bind, c.tls, c.behindProxy);
        EXPECT_EQ(!warning.empty(), c.warned) << c.bind << " " << warning;
    }
}

TEST(Commands, ServeStartsOnAFreePortAndStops) {
    Cli cli;
    ASSERT_EQ(cli.Run({"init"}), 0);
    // Port 0 lets the system choose a free port, so the test cannot collide with another program.
    // Cli's default stopRequested says yes at once, and the command returns.
    EXPECT_EQ(cli.Run({"serve", "--port", "0", "--quiet"}), 0) << cli.Err();
    EXPECT_NE(cli.Out().find("serving http://127.0.0.1:"), std::string::npos) << cli.Out();
    EXPECT_NE(cli.Out().find("stopped"), std::string::npos);

    test::TestClock clock;
    // Holds a port for as long as the test runs, so the serve command below finds it taken and
    // must fail with 1.
    test::RunningService taken(cli.DatabaseFile(), clock.AsClock());
    EXPECT_EQ(cli.Run({"serve", "--port", std::to_string(taken.Port())}), 1);
    EXPECT_NE(cli.Err().find("cannot listen"), std::string::npos);
}

// The database holds the accounts and their password hashes: serve says so
// when the file is open to others, leaves the file's mode as the
// administrator set it, and keeps the log and shared memory it writes beside
// it its owner's only, whatever the file's mode and the umask.
TEST(Commands, ServeWarnsOfADatabaseOpenToOthersAndKeepsItsCompanionsOwnerOnly) {
    // The modes are chosen so that simply taking over the file's mode and the umask would go
    // wrong: 0644 under 022 stays readable by all, and 0600 under 0277 becomes 0400, which even
    // the owner cannot write. The log and shared memory must be 0600 in every row.
    const struct {
        const char* what;
        mode_t mode;
        mode_t umask;
        bool warned;
        // Another connection has the file open already, its companions made
        // by SQLite with the file's mode, as before this service kept them.
        bool openedBefore = false;
    } kCases[] = {
        {"readable by all", 0644, 022, true},
        {"the owner's only", 0600, 022, false},
        {"shared with the group, no umask", 0660, 0, true},
        {"the owner's only, a umask that takes the owner's writing", 0600, 0277, false},
        {"readable by all, opened by another connection first", 0644, 022, true, true},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.what);
        Cli cli;
        ASSERT_EQ(cli.Run({"init"}), 0) << cli.Err();
        const std::string& file = cli.DatabaseFile();
        // Set after init, so that the row's mode holds whatever init gave the file.
        ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
        sqlite3* before = nullptr;
        if (c.openedBefore) {
            ASSERT_EQ(sqlite3_open(file.c_str(), &before), SQLITE_OK);
            // sqlite3_open does not read the file yet; it takes this query to make SQLite open the
            // log and create the companions.
            ASSERT_EQ(
                sqlite3_exec(before, "SELECT count(*) FROM accounts", nullptr, nullptr, nullptr),
                SQLITE_OK);
        }
        // Keeps the permission bits and drops the file type. A file that cannot be looked at gives
        // -1, which equals none of the expected modes.
        const auto modeOf = [](const std::string& path) -> int {
            struct stat status {};
            return ::stat(path.c_str(), &status) == 0 ? static_cast<int>(status.st_mode & 07777)
                                                      : -1;
        };
        std::map<std::string, int> serving;
        // The modes have to be read while the service runs, because SQLite removes both files when
        // the last connection closes. serve calls this while serving, and the true it returns then
        // stops it.
        cli.stopRequested = [&] {
            for (const char* suffix : {"-wal", "-shm"}) {
                serving[suffix] = modeOf(file + suffix);
            }
            return true;
        };
        // The umask belongs to the whole process, so it is put back right after the command,
        // before a check can leave the loop.
        const mode_t previousUmask = ::umask(c.umask);
        const int status = cli.Run({"serve", "--port", "0", "--quiet"});
        ::umask(previousUmask);
        // Closing a null handle does nothing, so rows without an earlier connection need no test
        // here.
        sqlite3_close(before);

        const std::string err = cli.Err();
        EXPECT_EQ(status, 0) << err;
        EXPECT_EQ(err.find("chmod 600 " + file) != std::string::npos, c.warned) << err;
        // A warning takes one line, and without one nothing at all is written to the error output.
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), c.warned ? 1 : 0) << err;
        for (const char* suffix : {"-wal", "-shm"}) {
            EXPECT_EQ(serving[suffix], 0600) << suffix << " while serving";
        }
        EXPECT_EQ(modeOf(file), static_cast<int>(c.mode)) << "the file keeps its mode";
    }
}

}  // namespace
}  // namespace verode::service
