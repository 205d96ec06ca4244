/*
 * Takes a batch run from its arguments to its exit code: parse, load the settings, log in if
 * asked, then download. A step that fails returns at once with its own code, so later steps can
 * rely on the earlier ones. The FetchTrouble object ties the stages together: the page fetcher is
 * built with it, and it is consulted again when the login or the run fails. RunFlags is likewise
 * shared, between the front end and the download.
 */
#include "batch/batch_run.h"

#include <csignal>
#include <memory>

#include "batch/batch_options.h"
#include "batch/password_prompt.h"
#include "batch/terminal_front_end.h"
#include "batch/terminal_text.h"
#include "net/page_fetch.h"
#include "net/web_address.h"
#include "run/account_login.h"
#include "run/download_run.h"
#include "run/output_names.h"
#include "settings/config_files.h"
#include "settings/settings.h"
#include "text/codepage.h"
#include "verode/build_settings.h"

namespace verode::batch {

namespace {

// What the service said of the account may hold anything: on a terminal its
// control bytes must not move the cursor or retitle the window.
void PrintUtf8(std::FILE* to, std::string_view gbk) {
    PrintLine(to, text::GbkToUtf8(gbk));
}

}  // namespace

int RunBatch(const std::vector<std::string>& arguments, std::FILE* out, std::FILE* err,
             marc::Clock clock) {
    const ParsedOptions parsed = ParseBatchOptions(arguments);
    if (!parsed.options) {
        std::fprintf(err, "verode-batch：%s\n用法请见 verode-batch --help\n", parsed.error.c_str());
        return kExitBadArguments;
    }
    const BatchOptions& options = *parsed.options;
    // Answered before the settings are loaded, so a faulty configuration file cannot keep the help
    // from being shown.
    if (options.help) {
        std::fputs(kBatchUsage, out);
        return kExitCompleted;
    }

    const LoadedSettings loaded = LoadInstalledSettings(SettingFlags(options), options.configFile);
    if (!loaded) {
        std::fprintf(err, "verode-batch：设置有误：%s\n", loaded.error.c_str());
        return kExitBadArguments;
    }
    // Comes after the load, since it prints the merged result; a bad setting is therefore reported
    // as an error instead.
    if (options.showConfig) {
        std::fputs(FormatEffectiveSettings(loaded).c_str(), out);
        return kExitCompleted;
    }
    const Settings& settings = loaded.settings;

    // Held here as well as by the fetcher's maker, because services, and the fetcher in it, is
    // moved into the download further down.
    const auto trouble = std::make_shared<net::FetchTrouble>();
    run::RunServices services =
        run::MakeRunServices(settings, net::MakePageFetcher(settings, trouble), std::move(clock),
                             std::string(build::kVersion));

    // Without --user this stays as constructed and the run starts with no login.
    run::LoginState login;
    if (!options.userCode.empty()) {
        const std::optional<std::string> password = ReadPassword(options.userCode);
        if (!password) {
            std::fprintf(err,
                         "verode-batch：没有密码：请设置环境变量 VERODE_PASSWORD，"
                         "或在终端上运行以输入密码\n");
            return kExitBadArguments;
        }
        // Has to happen before services is moved from. The code and password are typed as UTF-8
        // and converted to GBK for the login.
        const run::LoginAttempt attempt = run::AttemptLogin(
            services.fetcher, services.serviceBaseAddress, text::Utf8ToGbk(options.userCode),
            text::Utf8ToGbk(*password), trouble.get());
        if (!attempt.accepted) {
            PrintUtf8(err, attempt.message);
            return kExitService;
        }
        // The run goes on with the code and password the attempt gives back, not with the text as
        // typed.
        login = {attempt.code, attempt.password, attempt.remaining, true};
        PrintUtf8(err, run::AccountNameLine(attempt.name));
        PrintUtf8(err, run::AccountAllowanceLine(attempt.remaining));
        PrintUtf8(err, run::AccountDateLine(attempt.date));
    }

    // Both output names derive from the list's name, and --iso changes only that of the records
    // file.
    const std::string base = run::BaseNameOf(options.isbnList);
    const run::RunFiles files{options.isbnList, run::RecordsFileName(base, options.iso),
                              run::NotFoundFileName(base)};
    run::RunFlags flags;
    TerminalFrontEnd frontEnd(options, flags, settings.failurePauseMs,
                              net::WebRootAddress(settings.serviceHost), out, err);
    // Set up only now: a Ctrl-C at the password prompt or during the login is not recorded as a
    // request to stop the run.
    CatchInterrupt();
    run::DownloadRun download(frontEnd, std::move(services), login, flags);
    const run::RunResult result = download.Execute(files);
    switch (result.end) {
        case run::RunEnd::Completed:
            // A run that was asked to stop can also end as Completed, so the recorded signal
            // decides: SIGTERM gives 143, SIGINT 130, none 0.
            if (InterruptSignal() != 0) {
                return InterruptSignal() == SIGTERM ? kExitTerminated : kExitInterrupted;
            }
            return kExitCompleted;
        case run::RunEnd::ServiceUnreachable:
            // The cause is an extra line, printed only when there is one; the exit code is the
            // same either way.
            if (const std::string cause = run::MendableCause(trouble.get()); !cause.empty()) {
                PrintUtf8(err, cause);
            }
            return kExitService;
        case run::RunEnd::VersionTooLow:
            return kExitService;
        case run::RunEnd::ListMissing:
        case run::RunEnd::FileError:
            return kExitFile;
    }
    return kExitCompleted;
}

}  // namespace verode::batch
