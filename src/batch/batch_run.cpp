#include "batch/batch_run.h"

#include "batch/batch_options.h"
#include "batch/password_prompt.h"
#include "batch/terminal_front_end.h"
#include "net/page_fetch.h"
#include "net/service_protocol.h"
#include "net/web_address.h"
#include "run/account_login.h"
#include "run/download_run.h"
#include "run/output_names.h"
#include "settings/settings.h"
#include "text/codepage.h"
#include "verode/build_settings.h"

namespace verode::batch {

namespace {

void PrintUtf8(std::FILE* to, std::string_view gbk) {
    std::fprintf(to, "%s\n", text::GbkToUtf8(gbk).c_str());
}

}  // namespace

int RunBatch(const std::vector<std::string>& arguments, std::FILE* out, std::FILE* err,
             marc::Clock clock) {
    const ParsedOptions parsed = ParseBatchOptions(arguments);
    if (!parsed.options) {
        std::fprintf(err, "verode-batch: %s\nTry 'verode-batch --help'.\n", parsed.error.c_str());
        return kExitBadArguments;
    }
    const BatchOptions& options = *parsed.options;
    if (options.help) {
        std::fputs(kBatchUsage, out);
        return kExitCompleted;
    }

    Settings settings = DefaultSettings();
    settings.serviceHost = options.serviceHost.value_or(settings.serviceHost);
    settings.opacHost = options.opacHost.value_or(settings.opacHost);
    settings.failurePauseMs = options.failurePauseMs.value_or(settings.failurePauseMs);
    if (options.also) {
        const auto forms = ParseExportForms(*options.also);
        if (!forms) {
            std::fprintf(err, "verode-batch: --also takes iso2709, utf8 and marcxml, not '%s'\n",
                         options.also->c_str());
            return kExitBadArguments;
        }
        settings.alsoWrite = *forms;
    }
    if (options.listEncoding) {
        const auto encoding = ParseListEncoding(*options.listEncoding);
        if (!encoding) {
            std::fprintf(err,
                         "verode-batch: --list-encoding takes auto, gbk, utf-8 or utf-16, not "
                         "'%s'\n",
                         options.listEncoding->c_str());
            return kExitBadArguments;
        }
        settings.listEncoding = *encoding;
    }

    run::RunServices services;
    services.serviceBaseAddress = net::ServiceBaseAddress(settings.serviceHost);
    services.opacHost = settings.opacHost;
    services.agencyName = settings.agencyName;
    services.ownVersion = std::string(build::kVersion);
    services.fetcher = net::MakePageFetcher(settings);
    services.clock = std::move(clock);
    services.alsoWrite = settings.alsoWrite;
    services.listEncoding = settings.listEncoding;

    run::LoginState login;
    if (!options.userCode.empty()) {
        const std::optional<std::string> password = ReadPassword(options.userCode);
        if (!password) {
            std::fprintf(err,
                         "verode-batch: no password: set VERODE_PASSWORD or run at a terminal\n");
            return kExitBadArguments;
        }
        const run::LoginAttempt attempt =
            run::AttemptLogin(services.fetcher, services.serviceBaseAddress,
                              text::Utf8ToGbk(options.userCode), text::Utf8ToGbk(*password));
        if (!attempt.accepted) {
            PrintUtf8(err, attempt.message);
            return kExitService;
        }
        login = {attempt.code, attempt.password, attempt.remaining, true};
        PrintUtf8(err, run::AccountNameLine(attempt.name));
        PrintUtf8(err, run::AccountAllowanceLine(attempt.remaining));
        PrintUtf8(err, run::AccountDateLine(attempt.date));
    }

    const std::string base = run::BaseNameOf(options.isbnList);
    const run::RunFiles files{options.isbnList, run::RecordsFileName(base, options.iso),
                              run::NotFoundFileName(base)};
    run::RunFlags flags;
    TerminalFrontEnd frontEnd(options, flags, settings.failurePauseMs,
                              net::WebRootAddress(settings.serviceHost), out, err);
    CatchInterrupt();
    run::DownloadRun download(frontEnd, std::move(services), login, flags);
    const run::RunResult result = download.Execute(files);
    switch (result.end) {
        case run::RunEnd::Completed:
            return kExitCompleted;
        case run::RunEnd::ServiceUnreachable:
        case run::RunEnd::VersionTooLow:
            return kExitService;
        case run::RunEnd::ListMissing:
        case run::RunEnd::FileError:
            return kExitFile;
    }
    return kExitCompleted;
}

}  // namespace verode::batch
