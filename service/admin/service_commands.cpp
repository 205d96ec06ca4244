#include "admin/service_commands.h"

#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <thread>

#include "admin/account_fields.h"
#include "admin/command_context.h"
#include "admin/demo_database.h"
#include "admin/marc_conversion.h"
#include "admin/record_import.h"
#include "admin/store_commands.h"
#include "http/client_address.h"
#include "http/request_handler.h"
#include "http/service_server.h"
#include "settings/settings.h"
#include "store/catalogue_store.h"
#include "store/open_store.h"
#include "store/password_hash.h"
#include "store/store_pool.h"
#include "text/byte_string.h"
#include "text/codepage.h"
#include "verode/build_settings.h"

namespace verode::service {

namespace {

constexpr std::string_view kMainHelp = R"(Usage: verode-service <command> [options]

The VeRode catalogue service (GET /VeRode.asp) and its administration.

Commands:
  init       create an empty service database
  demo       create a ready demo database
  import     load ISO 2709 records into one of the four databases
  database   list the databases; allow or forbid their OPAC search
  record     delete or replace the records of one ISBN
  account    add, change, bar, unbar, delete and list accounts
  reports    show the usage reports that clients sent
  backup     write a consistent copy of the database, also while serving
  serve      answer the tool's requests

Every command takes --db FILE (default: $VERODE_SERVICE_DB, else
verode-service.db) and --help. FILE may also be a PostgreSQL database,
given as postgresql://USER@HOST:PORT/DATABASE (libpq's URI form).
)";

constexpr std::string_view kInitHelp = R"(Usage: verode-service init [--db FILE]

Creates the database file with the four record databases (1 QMLib总库,
2 国图标准, 3 CALIS标准, 4 CIP数据), all allowing the OPAC search, no
records and no accounts. A file that is a service database already is left
as it is.
)";

constexpr std::string_view kDemoHelp =
    R"(Usage: verode-service demo [--db FILE] [--replace] [--hash-cost N]

Creates a ready demo database: records of a handful of Chinese books built
from field lines, the ten CNMARC sample records, database 3 without OPAC
search, and the account "demo" with the password "demo1234" (or the one in
$VERODE_SERVICE_PASSWORD). Refuses an existing file unless --replace is given.
For trying the tool on this machine only: serve it on 127.0.0.1.
  --replace       delete an existing FILE first
  --hash-cost N   yescrypt cost of the password hash, 1-11 (default 5)
)";

constexpr std::string_view kImportHelp =
    R"(Usage: verode-service import --database N [--db FILE] RECORDS

Loads the records of the file RECORDS into database N (1-4): ISO 2709 in GBK
(a record stream or one record a line), ISO 2709 in UTF-8 (leader position 9
"a"), or MARCXML; UTF-8 texts are kept in GBK, characters GBK lacks in their
GB18030 form. Each record is filed under every usable
ISBN of its 010 $a. Records that are damaged, hold a line break, have no
usable ISBN or are held already are skipped, and each skip is reported.
)";

constexpr std::string_view kDatabaseHelp =
    R"(Usage: verode-service database list [--db FILE]
       verode-service database set N --opac-fallback yes|no [--db FILE]

list  the four databases with their record counts and whether the tool may
      search the national library's OPAC for an ISBN the database lacks
set   allow (yes: the answer is empty) or forbid (no: the answer is NoNLC)
      that search for database N
)";

constexpr std::string_view kAccountHelp =
    R"(Usage: verode-service account add CODE --valid-until DATE --allowance N
                              [--name NAME] [--hash-cost N]
       verode-service account set CODE [--name NAME] [--valid-until DATE]
                              [--allowance N] [--add-allowance N]
                              [--password] [--hash-cost N]
       verode-service account bar CODE
       verode-service account unbar CODE
       verode-service account delete CODE
       verode-service account list
(each also takes --db FILE)

CODE     the user code, 1-16 characters, no blanks
DATE     the last day the account may be used, yyyy-mm-dd
N        the number of answers with records the account may still get
NAME     shown by the tool after login, at most 40 characters, no "|"

The password (1-16 characters) of add, and of set with --password, is read
from $VERODE_SERVICE_PASSWORD when set, otherwise asked for on the terminal
without echo (or read as one line of standard input). It is kept only as a
salted yescrypt hash.
  --add-allowance N   add N (may be negative) to what is left, safely while
                      the service is serving
  --hash-cost N       yescrypt cost, 1-11 (default 5)
)";

constexpr std::string_view kReportsHelp = R"(Usage: verode-service reports [--limit N] [--db FILE]

Shows the newest N usage reports (default 50) that clients sent after their
runs: user code (wudcjt41_zwkz for anonymous runs), total ISBNs, ISBNs
found, records, time received and client address.
)";

constexpr std::string_view kServeHelp = R"(Usage: verode-service serve [options]

Answers the tool's requests on GET /VeRode.asp until SIGINT or SIGTERM.
  --db FILE              the service database
  --bind ADDRESS         address to listen on (default 127.0.0.1)
  --port N               port (default the port of the tool's service host)
  --client-version X.Y   newest version of the tool, the ver answer
                         (default this build's version)
  --anonymous-daily N    answers with records per day and client address
                         without login (default 20)
  --threads N            worker threads (default 16)
  --trusted-proxy ADDRESS[,ADDRESS...]
                         reverse proxies whose X-Forwarded-For names the
                         client (for quotas, login limits and reports);
                         from any other peer the header is ignored
  --tls-cert FILE        serve HTTPS with this PEM certificate chain
  --tls-key FILE         and this PEM private key (both or neither)
  --queue-timeout S      drop, unanswered and uncharged, a request that
                         waited longer than S seconds for a worker, as the
                         tool has given up on it (default 60)
  --quiet                no request log on standard error
)";

// "--name value", "--name=value" for options that take a value, "--name" for
// flags. Everything else is positional.
std::optional<ParsedArgs> ParseArgs(const std::vector<std::string>& args, size_t from,
                                    const std::set<std::string>& valueOptions,
                                    const std::set<std::string>& flagOptions, std::string& error) {
    ParsedArgs parsed;
    for (size_t i = from; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg.size() < 3 || arg.compare(0, 2, "--") != 0) {
            parsed.positional.push_back(arg);
            continue;
        }
        const size_t equals = arg.find('=');
        const std::string name =
            arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
        if (name == "help" || flagOptions.count(name) != 0) {
            if (equals != std::string::npos) {
                error = "--" + name + " takes no value";
                return std::nullopt;
            }
            parsed.flags.insert(name);
        } else if (name == "db" || valueOptions.count(name) != 0) {
            if (parsed.values.count(name) != 0) {
                error = "--" + name + " given twice";
                return std::nullopt;
            }
            if (equals != std::string::npos) {
                parsed.values[name] = arg.substr(equals + 1);
            } else if (i + 1 < args.size() && args[i + 1].rfind("--", 0) != 0) {
                parsed.values[name] = args[++i];
            } else {
                error = "--" + name + " needs a value";
                return std::nullopt;
            }
        } else {
            error = "unknown option --" + name;
            return std::nullopt;
        }
    }
    return parsed;
}

bool IsVersionText(std::string_view s) {
    const size_t point = s.find('.');
    const auto digits = [](std::string_view part) {
        return !part.empty() && part.find_first_not_of("0123456789") == std::string_view::npos;
    };
    return point == std::string_view::npos
               ? digits(s)
               : digits(s.substr(0, point)) && digits(s.substr(point + 1));
}

// The port of the tool's configured service host, so that a build's client
// and service meet without options.
int DefaultServicePort() {
    std::string_view host = build::kServiceHost;
    int port = 80;
    if (const size_t scheme = host.find("://"); scheme != std::string_view::npos) {
        port = host.substr(0, scheme) == "https" ? 443 : 80;
        host = host.substr(scheme + 3);
    }
    host = host.substr(0, host.find('/'));
    const size_t colon = host.rfind(':');
    if (colon != std::string_view::npos && host.find(']', colon) == std::string_view::npos) {
        if (const auto parsed = text::parseInt(host.substr(colon + 1));
            parsed && *parsed > 0 && *parsed < 65536) {
            port = *parsed;
        }
    }
    return port;
}

int RunInit(Command& c) {
    auto store = OpenCatalogueStore(c.DatabaseFile(), CatalogueStore::OpenMode::Create);
    if (store->Initialise()) {
        c.env.out << "created " << ShownLocation(c.DatabaseFile()) << "\n";
    } else {
        c.env.out << ShownLocation(c.DatabaseFile())
                  << " is a service database already; nothing changed\n";
    }
    return kDone;
}

void RemoveDatabaseFiles(const std::string& file) {
    for (const char* suffix : {"", "-wal", "-shm"}) {
        std::error_code ignored;
        std::filesystem::remove(file + suffix, ignored);
    }
}

int RunDemo(Command& c) {
    const std::string file = c.DatabaseFile();
    const auto cost = c.HashCost();
    if (!cost) {
        return c.Usage("--hash-cost must be 1 to 11", kDemoHelp);
    }
    std::error_code error;
    if (std::filesystem::exists(file, error)) {
        if (!c.args.Has("replace")) {
            return c.Fail(file + " exists; give --replace to build the demo anew");
        }
        RemoveDatabaseFiles(file);
    }
    DemoOptions options;
    options.agencyName = DefaultSettings().agencyName;
    options.clock = c.env.clock;
    options.hashCost = *cost;
    if (auto password = c.env.getEnv ? c.env.getEnv(kPasswordVariable) : std::nullopt) {
        FieldCheck check = CheckPassword(*password);
        if (!check) {
            return c.Fail(check.error);
        }
        options.password = check.gbk;
    }
    try {
        auto store = OpenCatalogueStore(file, CatalogueStore::OpenMode::Create);
        store->Initialise();
        for (const std::string& line : FillDemoDatabase(*store, options)) {
            c.env.out << line << "\n";
        }
    } catch (const StoreError&) {
        // Half a demo is worse than none: the next attempt starts clean.
        RemoveDatabaseFiles(file);
        throw;
    }
    c.env.out << "demo database ready: " << file << "\n";
    return kDone;
}

int RunImport(Command& c) {
    const auto database = ParseWhole(c.args.Value("database"), 1, kDatabaseCount);
    if (!database) {
        return c.Usage("--database must be 1 to 4", kImportHelp);
    }
    if (c.args.positional.size() != 1) {
        return c.Usage("give one records file", kImportHelp);
    }
    const std::string& path = c.args.positional.front();
    auto store = OpenExisting(c.DatabaseFile());
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return c.Fail("cannot read " + path);
    }
    const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        return c.Fail("cannot read " + path);
    }
    const ConvertedRecords gbk = LooksLikeXml(data) ? MarcXmlToGbk(data) : Utf8RecordsToGbk(data);
    if (!gbk) {
        return c.Fail(path + ": " + gbk.error);
    }
    const ImportReport report =
        ImportRecords(*store, static_cast<int>(*database), gbk.stream, c.Now());
    c.env.out << "imported " << report.imported << " records into database " << *database << " "
              << DefaultDatabaseNameUtf8(static_cast<int>(*database)) << "; skipped "
              << report.skipped.size() << "\n";
    for (const SkippedRecord& skipped : report.skipped) {
        c.env.out << "  skipped " << DescribeSkip(skipped) << "\n";
    }
    return kDone;
}

int RunDatabase(Command& c) {
    const auto& positional = c.args.positional;
    if (positional.size() == 1 && positional[0] == "list") {
        auto store = OpenExisting(c.DatabaseFile());
        for (const DatabaseInfo& info : store->ListDatabases()) {
            c.env.out << info.number << "\t" << text::GbkToUtf8(info.name) << "\t"
                      << info.recordCount << " records\t"
                      << (info.opacFallback ? "OPAC search allowed" : "no OPAC search (NoNLC)")
                      << "\n";
        }
        return kDone;
    }
    if (positional.size() == 2 && positional[0] == "set") {
        const auto database = ParseWhole(&positional[1], 1, kDatabaseCount);
        const std::string* fallback = c.args.Value("opac-fallback");
        if (!database || fallback == nullptr || (*fallback != "yes" && *fallback != "no")) {
            return c.Usage("give a database 1 to 4 and --opac-fallback yes|no", kDatabaseHelp);
        }
        auto store = OpenExisting(c.DatabaseFile());
        store->SetOpacFallback(static_cast<int>(*database), *fallback == "yes");
        c.env.out << "database " << *database << ": "
                  << (*fallback == "yes" ? "OPAC search allowed" : "no OPAC search (NoNLC)")
                  << "\n";
        return kDone;
    }
    return c.Usage("give list, or set N --opac-fallback yes|no", kDatabaseHelp);
}

std::string AccountState(const Account& account, std::string_view today) {
    std::string state = account.barred ? "barred" : "";
    if (account.validUntil < today) {
        state += state.empty() ? "expired" : ", expired";
    }
    return state.empty() ? "active" : state;
}

int RunAccountList(Command& c) {
    auto store = OpenExisting(c.DatabaseFile());
    const std::string today = c.Today();
    c.env.out << "code\tname\tvalid until\tallowance\tstate\n";
    for (const Account& account : store->ListAccounts()) {
        c.env.out << text::GbkToUtf8(account.code) << "\t" << text::GbkToUtf8(account.name) << "\t"
                  << account.validUntil << "\t" << account.allowance << "\t"
                  << AccountState(account, today) << "\n";
    }
    return kDone;
}

int RunAccountChange(Command& c, std::string_view action, const std::string& code,
                     AccountChange change) {
    auto store = OpenExisting(c.DatabaseFile());
    switch (store->UpdateAccount(code, change)) {
        case AccountUpdate::Updated:
            c.env.out << "account " << text::GbkToUtf8(code) << " " << action << "\n";
            return kDone;
        case AccountUpdate::NoSuchAccount:
            return c.Fail("no account " + text::GbkToUtf8(code));
        case AccountUpdate::AllowanceOutOfRange:
            return c.Fail("the allowance would leave 0 to 2147483647");
    }
    return kFailed;
}

int RunAccount(Command& c) {
    const auto& positional = c.args.positional;
    const std::string action = positional.empty() ? std::string() : positional[0];
    if (action == "list" && positional.size() == 1) {
        return RunAccountList(c);
    }
    if (positional.size() != 2 || (action != "add" && action != "set" && action != "bar" &&
                                   action != "unbar" && action != "delete")) {
        return c.Usage("give add, set, bar, unbar or delete with one CODE, or list", kAccountHelp);
    }
    const FieldCheck code = CheckAccountCode(positional[1]);
    if (!code) {
        return c.Usage(code.error, kAccountHelp);
    }
    if (action == "delete") {
        if (!OpenExisting(c.DatabaseFile())->DeleteAccount(code.gbk)) {
            return c.Fail("no account " + positional[1]);
        }
        c.env.out << "deleted " << positional[1] << "\n";
        return kDone;
    }
    if (action == "bar" || action == "unbar") {
        AccountChange change;
        change.barred = action == "bar";
        return RunAccountChange(c, action == "bar" ? "barred" : "unbarred", code.gbk, change);
    }

    AccountChange change;
    if (const std::string* name = c.args.Value("name")) {
        const FieldCheck checked = CheckAccountName(*name);
        if (!checked) {
            return c.Usage(checked.error, kAccountHelp);
        }
        change.name = checked.gbk;
    }
    if (const std::string* date = c.args.Value("valid-until")) {
        if (!IsCalendarDate(*date)) {
            return c.Usage("--valid-until must be a date yyyy-mm-dd", kAccountHelp);
        }
        change.validUntil = *date;
    }
    if (c.args.Has("allowance")) {
        change.allowance = ParseWhole(c.args.Value("allowance"), 0, kMaxAllowance);
        if (!change.allowance) {
            return c.Usage("--allowance must be 0 to 2147483647", kAccountHelp);
        }
    }
    if (c.args.Has("add-allowance")) {
        change.addAllowance =
            ParseWhole(c.args.Value("add-allowance"), -kMaxAllowance, kMaxAllowance);
        if (!change.addAllowance) {
            return c.Usage("--add-allowance must be a whole number", kAccountHelp);
        }
    }
    const auto cost = c.HashCost();
    if (!cost) {
        return c.Usage("--hash-cost must be 1 to 11", kAccountHelp);
    }

    if (action == "add") {
        if (!change.validUntil || !change.allowance || change.addAllowance ||
            c.args.Has("password")) {
            return c.Usage("add needs --valid-until and --allowance (and no --add-allowance)",
                           kAccountHelp);
        }
        auto store = OpenExisting(c.DatabaseFile());
        if (store->FindAccount(code.gbk)) {
            return c.Fail("account " + positional[1] + " exists already");
        }
        const auto password = c.NewPassword();
        if (!password) {
            return kFailed;
        }
        const auto hash = HashPassword(*password, *cost);
        if (!hash) {
            return c.Fail("cannot hash the password");
        }
        Account account;
        account.code = code.gbk;
        account.passwordHash = *hash;
        account.name = change.name.value_or("");
        account.validUntil = *change.validUntil;
        account.allowance = *change.allowance;
        account.createdAt = c.Now();
        if (!store->AddAccount(account)) {
            return c.Fail("account " + positional[1] + " exists already");
        }
        c.env.out << "account " << positional[1] << " added\n";
        return kDone;
    }

    if (c.args.Has("password")) {
        const auto password = c.NewPassword();
        if (!password) {
            return kFailed;
        }
        change.passwordHash = HashPassword(*password, *cost);
        if (!change.passwordHash) {
            return c.Fail("cannot hash the password");
        }
    }
    if (!change.name && !change.validUntil && !change.allowance && !change.addAllowance &&
        !change.passwordHash) {
        return c.Usage("set needs something to change", kAccountHelp);
    }
    return RunAccountChange(c, "changed", code.gbk, change);
}

// A code is whatever a client sent: control bytes (a terminal escape, a tab
// that would forge a column) are shown as \xNN, and so a backslash as \\.
std::string EscapeControls(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string shown;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            shown += "\\x";
            shown += kHex[byte >> 4];
            shown += kHex[byte & 0xF];
        } else if (c == '\\') {
            shown += "\\\\";
        } else {
            shown += c;
        }
    }
    return shown;
}

int RunReports(Command& c) {
    std::int64_t limit = 50;
    if (c.args.Has("limit")) {
        const auto parsed = ParseWhole(c.args.Value("limit"), 1, 1000000);
        if (!parsed) {
            return c.Usage("--limit must be 1 to 1000000", kReportsHelp);
        }
        limit = *parsed;
    }
    auto store = OpenExisting(c.DatabaseFile());
    c.env.out << "received\taddress\tcode\ttotal\tfound\trecords\n";
    for (const UsageReport& report : store->ListReports(limit)) {
        c.env.out << report.receivedAt << "\t" << EscapeControls(report.address) << "\t"
                  << EscapeControls(text::GbkToUtf8(report.code)) << "\t" << report.n1 << "\t"
                  << report.n2 << "\t" << report.n3 << "\n";
    }
    return kDone;
}

// Every connection waiting for its request is an open file; the usual soft
// limit of 1024 would cap them far below what the server can hold.
void RaiseOpenFileLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// Blocks SIGINT and SIGTERM for the calling thread and the threads it starts,
// so that they are taken by sigtimedwait() and not by whichever thread the
// kernel picks.
class BlockedStopSignals {
public:
    BlockedStopSignals() {
        sigemptyset(&m_set);
        sigaddset(&m_set, SIGINT);
        sigaddset(&m_set, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &m_set, &m_previous);
    }
    ~BlockedStopSignals() { pthread_sigmask(SIG_SETMASK, &m_previous, nullptr); }
    BlockedStopSignals(const BlockedStopSignals&) = delete;
    BlockedStopSignals& operator=(const BlockedStopSignals&) = delete;

    bool WaitFor(std::chrono::milliseconds timeout) const {
        timespec wait{};
        wait.tv_sec = static_cast<time_t>(timeout.count() / 1000);
        wait.tv_nsec = static_cast<long>((timeout.count() % 1000) * 1000000);
        return sigtimedwait(&m_set, nullptr, &wait) > 0;
    }

private:
    sigset_t m_set{};
    sigset_t m_previous{};
};

int RunServe(Command& c) {
    HandlerOptions options;
    options.clientVersion = std::string(build::kVersion);
    if (const std::string* version = c.args.Value("client-version")) {
        if (!IsVersionText(*version)) {
            return c.Usage("--client-version must be a number such as 1.3", kServeHelp);
        }
        options.clientVersion = *version;
    }
    if (c.args.Has("anonymous-daily")) {
        const auto daily = ParseWhole(c.args.Value("anonymous-daily"), 0, kMaxAllowance);
        if (!daily) {
            return c.Usage("--anonymous-daily must be 0 or more", kServeHelp);
        }
        options.anonymousDailyLimit = *daily;
    }
    int port = DefaultServicePort();
    if (c.args.Has("port")) {
        const auto parsed = ParseWhole(c.args.Value("port"), 0, 65535);
        if (!parsed) {
            return c.Usage("--port must be 0 to 65535", kServeHelp);
        }
        port = static_cast<int>(*parsed);
    }
    int threads = kDefaultServerThreads;
    if (c.args.Has("threads")) {
        const auto parsed = ParseWhole(c.args.Value("threads"), 1, 256);
        if (!parsed) {
            return c.Usage("--threads must be 1 to 256", kServeHelp);
        }
        threads = static_cast<int>(*parsed);
    }
    ServerOptions serverOptions;
    serverOptions.threads = threads;
    if (const std::string* proxies = c.args.Value("trusted-proxy")) {
        const auto trusted = ParseTrustedProxies(*proxies);
        if (!trusted) {
            return c.Usage("--trusted-proxy must be IP addresses separated by commas", kServeHelp);
        }
        serverOptions.trustedProxies = *trusted;
    }
    if (c.args.Has("tls-cert") != c.args.Has("tls-key")) {
        return c.Usage("--tls-cert and --tls-key go together", kServeHelp);
    }
    if (c.args.Has("tls-cert")) {
        serverOptions.tlsCertificate = *c.args.Value("tls-cert");
        serverOptions.tlsKey = *c.args.Value("tls-key");
    }
    if (c.args.Has("queue-timeout")) {
        const auto seconds = ParseWhole(c.args.Value("queue-timeout"), 1, 3600);
        if (!seconds) {
            return c.Usage("--queue-timeout must be 1 to 3600 seconds", kServeHelp);
        }
        serverOptions.queueTimeout = std::chrono::seconds(*seconds);
    }
    const std::string* bindValue = c.args.Value("bind");
    const std::string bind = bindValue != nullptr ? *bindValue : "127.0.0.1";

    RaiseOpenFileLimit();
    StorePool stores(c.DatabaseFile());
    RequestHandler handler(stores, options, c.env.clock);
    ServiceServer server(handler, c.args.Has("quiet") ? nullptr : &c.env.err, serverOptions);
    const BlockedStopSignals signals;
    const auto bound = server.Bind(bind, port);
    if (!bound) {
        return c.Fail(server.BindError());
    }
    std::atomic<bool> ended = false;
    std::thread listener([&] {
        server.Listen();
        ended = true;
    });
    if (server.WaitUntilRunning(std::chrono::seconds(10))) {
        c.env.out << "serving " << (serverOptions.tlsCertificate.empty() ? "http" : "https")
                  << "://" << bind << ":" << *bound << kServicePath << " from "
                  << ShownLocation(c.DatabaseFile()) << "\n"
                  << std::flush;
        while (!ended) {
            if (c.env.stopRequested) {
                if (c.env.stopRequested()) {
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            } else if (signals.WaitFor(std::chrono::milliseconds(200))) {
                break;
            }
        }
        server.Stop();
    }
    listener.join();
    c.env.out << "stopped\n";
    return kDone;
}

struct CommandInfo {
    std::string_view help;
    std::set<std::string> valueOptions;
    std::set<std::string> flagOptions;
    int (*run)(Command&);
};

const std::map<std::string, CommandInfo, std::less<>>& Commands() {
    static const std::map<std::string, CommandInfo, std::less<>> commands = {
        {"init", {kInitHelp, {}, {}, RunInit}},
        {"demo", {kDemoHelp, {"hash-cost"}, {"replace"}, RunDemo}},
        {"import", {kImportHelp, {"database"}, {}, RunImport}},
        {"database", {kDatabaseHelp, {"opac-fallback"}, {}, RunDatabase}},
        {"account",
         {kAccountHelp,
          {"name", "valid-until", "allowance", "add-allowance", "hash-cost"},
          {"password"},
          RunAccount}},
        {"reports", {kReportsHelp, {"limit"}, {}, RunReports}},
        {"record", {kRecordHelp, {"database"}, {}, RunRecord}},
        {"backup", {kBackupHelp, {}, {}, RunBackup}},
        {"serve",
         {kServeHelp,
          {"bind", "port", "client-version", "anonymous-daily", "threads", "trusted-proxy",
           "tls-cert", "tls-key", "queue-timeout"},
          {"quiet"},
          RunServe}},
    };
    return commands;
}

}  // namespace

int RunServiceCommand(const std::vector<std::string>& args, CommandEnvironment& environment) {
    if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        (args.empty() ? environment.err : environment.out) << kMainHelp;
        return args.empty() ? kUsage : kDone;
    }
    const auto command = Commands().find(args[0]);
    if (command == Commands().end()) {
        environment.err << "verode-service: unknown command " << args[0] << "\n\n" << kMainHelp;
        return kUsage;
    }
    const CommandInfo& info = command->second;
    std::string error;
    const auto parsed = ParseArgs(args, 1, info.valueOptions, info.flagOptions, error);
    if (!parsed) {
        environment.err << "verode-service " << args[0] << ": " << error << "\n\n" << info.help;
        return kUsage;
    }
    if (parsed->Has("help")) {
        environment.out << info.help;
        return kDone;
    }
    Command c{environment, *parsed};
    try {
        return info.run(c);
    } catch (const StoreError& e) {
        return c.Fail(e.what());
    } catch (const std::exception& e) {
        return c.Fail(std::string("unexpected failure: ") + e.what());
    }
}

}  // namespace verode::service
