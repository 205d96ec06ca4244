/*
 * Turns the command line into BatchOptions, and those options into entries for the settings
 * loader. ReadCommandLine splits the arguments by kLongOptions and gives back numeric codes;
 * ParseBatchOptions switches on the code, and for plain text values asks TextField which member to
 * fill. SettingFlags later walks kSettingFlags and passes on the members that were filled. An
 * option that overrides a setting therefore has to appear in the enum, in kLongOptions, in
 * TextField and in kSettingFlags.
 */
#include "batch/batch_options.h"

#include <array>

#include "terminal/command_line.h"
#include "text/byte_string.h"

namespace verode::batch {

// RunBatch prints this text whole for --help. Defaults, the --db range and the exit codes are
// written out here by hand, so a change to BatchOptions, ParseBatchOptions or ExitCode has to be
// repeated here. --version is listed although it has no code below: main answers it before the
// arguments are parsed.
const char* const kBatchUsage = R"(Usage: verode-batch [options] ISBN-LIST

Fetches the MARC records of the books in ISBN-LIST (a text file, one ISBN a
line) from the catalogue service, or when the service has none from the
record sources in their order (by default the national library OPAC alone),
and writes next to it:
  <base>_ok.txt   the records, one ISO 2709 record a line (<base>_ok.iso with --iso)
  <base>_not.txt  the lines that were no ISBN or found no record
The log of every ISBN goes to standard output; a progress line goes to
standard error when that is a terminal. Ctrl-C stops after the current ISBN,
or during its OPAC search before the next page, that ISBN then going to
<base>_not.txt; the files are still closed and the usage report sent.

Options (--name VALUE and --name=VALUE alike):
  --iso               name the records file <base>_ok.iso
  --keep-repeats      ask for every ISBN, also one already asked for in this run
  --check-digit       refuse ISBN-13s whose check digit is wrong
  --db N              record database: 1 QMLib总库, 2 国图标准, 3 CALIS标准,
                      4 CIP数据, 0 all of them (default 0)
  --user CODE         log in first; the password is read from the environment
                      variable VERODE_PASSWORD or asked for without echo
  --service HOST      catalogue service host[:port] or https://host[:port]
  --opac HOST         national library OPAC host[:port]
  --agency NAME       cataloguing agency written into the records the tool builds
  --failure-pause MS  pause after a failed request (default 20000)
  --max-hit-pages N   OPAC hit pages read for one ISBN at most
  --also FORMS        also write the records, from the same run, as any of
                      (comma-separated):
                        iso2709  <base>_ok.mrc, GBK records with nothing between
                        utf8     <base>_ok.utf8.mrc, UTF-8 records
                        marcxml  <base>_ok.xml, a MARCXML collection
  --list-encoding E   how ISBN-LIST is written: auto (default: UTF-16 and
                      UTF-8 by their byte-order mark or content, else GBK),
                      gbk, utf-8, utf-16
  --source URL        also ask this Z39.50 or SRU target, with default
                      settings, for a book the service has no record of,
                      before the OPAC; repeatable, asked in the order given.
                      URL: z3950://HOST[:PORT]/DATABASE, sru://HOST[:PORT]/PATH
                      or sru+https://HOST[:PORT]/PATH; targets with their own
                      settings are [source NAME] sections of the settings files
  --ca-file FILE      trust the certificate authorities in FILE (PEM) for
                      https to the service and the OPAC, instead of the
                      system's; certificates are still checked
  --config FILE       read FILE after the configuration files below
  --show-config       print the effective settings and where each came from
  --help              show this text
  --version           print the program's version and exit

Settings are read from /etc/verode/verode.conf, then
$XDG_CONFIG_HOME/verode/verode.conf (~/.config/verode/verode.conf), then the
VERODE_* environment variables, then the options above; each overrides the
one before. A [source NAME] section adds a Z39.50 or SRU target (url, syntax,
charset, timeout_ms, max_records, sru_index, user, password, min_interval_ms,
max_per_minute); the key "sources" orders them, e.g. "sources = nlc, calis,
opac". See verode-batch(1).

Exit status:
  0  the run completed (also when the service refused more downloads)
  2  bad arguments or a bad setting
  3  the service could not be reached, wants a newer program, or refused the login
  4  the ISBN list is missing, or a file could not be read or written
  130  stopped by Ctrl-C (SIGINT) after the current ISBN; files closed, report sent
  143  the same, stopped by SIGTERM
       A second Ctrl-C or SIGTERM ends the program at once with its own code:
       only whole lines stay in the files, and no usage report is sent.
)";

namespace {

// Long options without a short form get codes beyond any character.
enum OptionCode : int {
    kHelp = 'h',
    // 256 is the first value beyond an unsigned char, and the codes after it count up:
    // kKeepRepeats is 257, kCaFile 271.
    kIso = 256,
    kKeepRepeats,
    kCheckDigit,
    kDatabase,
    kUser,
    kService,
    kOpac,
    kAgency,
    kFailurePause,
    kMaxHitPages,
    kAlso,
    kListEncoding,
    kConfig,
    kShowConfig,
    kSource,
    kCaFile,
};

// Each row holds the name without its dashes, whether a value must follow, and the code reported
// back. The size is written out: a row too many does not compile, but a size too large leaves an
// empty row at the end.
constexpr std::array<terminal::OptionSpec, 17> kLongOptions{{
    {"help", false, kHelp},
    {"iso", false, kIso},
    {"keep-repeats", false, kKeepRepeats},
    {"check-digit", false, kCheckDigit},
    {"db", true, kDatabase},
    {"user", true, kUser},
    {"service", true, kService},
    {"opac", true, kOpac},
    {"agency", true, kAgency},
    {"failure-pause", true, kFailurePause},
    {"max-hit-pages", true, kMaxHitPages},
    {"also", true, kAlso},
    {"list-encoding", true, kListEncoding},
    {"config", true, kConfig},
    {"show-config", false, kShowConfig},
    {"source", true, kSource},
    {"ca-file", true, kCaFile},
}};

// Which setting each overriding flag sets, and the flag's name for origins.
struct SettingFlag {
    // A pointer to member, so that one loop in SettingFlags can read a different field of the same
    // BatchOptions for each row.
    std::optional<std::string> BatchOptions::*field;
    // The key under which the settings loader receives the value.
    const char* key;
    // Ends up in the value's origin, as in "参数 --opac", so it is spelt with its dashes.
    const char* flag;
};

// SettingFlags emits its entries in this order. Two options that also bear on settings have no
// row: --config, whose file RunBatch hands to the loader as a separate argument, and --source,
// which can hold several values and is added after this table.
constexpr std::array<SettingFlag, 8> kSettingFlags{{
    {&BatchOptions::serviceHost, "service_host", "--service"},
    {&BatchOptions::opacHost, "opac_host", "--opac"},
    {&BatchOptions::agency, "agency", "--agency"},
    {&BatchOptions::failurePauseMs, "failure_pause_ms", "--failure-pause"},
    {&BatchOptions::maxHitPages, "max_hit_pages", "--max-hit-pages"},
    {&BatchOptions::also, "also", "--also"},
    {&BatchOptions::listEncoding, "list_encoding", "--list-encoding"},
    {&BatchOptions::caFile, "ca_file", "--ca-file"},
}};

// Finds the optional text member that belongs to an option code, or a null member pointer for a
// code that has none. The values are stored unchecked. --user is not among them, because userCode
// is a plain string and has its own case in the parser.
std::optional<std::string> BatchOptions::*TextField(int code) {
    switch (code) {
        case kService:
            return &BatchOptions::serviceHost;
        case kOpac:
            return &BatchOptions::opacHost;
        case kAgency:
            return &BatchOptions::agency;
        case kFailurePause:
            return &BatchOptions::failurePauseMs;
        case kMaxHitPages:
            return &BatchOptions::maxHitPages;
        case kAlso:
            return &BatchOptions::also;
        case kListEncoding:
            return &BatchOptions::listEncoding;
        case kConfig:
            return &BatchOptions::configFile;
        case kCaFile:
            return &BatchOptions::caFile;
        default:
            return nullptr;
    }
}

}  // namespace

// Exactly one half of the result is meaningful: a refusal has no options and a reason, a success
// has options and an empty error. Options are applied in the order ReadCommandLine lists them, so
// the later of two values for one option wins; --source alone collects them. The first thing
// refused ends the parse, and nothing read up to then is returned.
ParsedOptions ParseBatchOptions(const std::vector<std::string>& arguments) {
    const auto refuse = [](std::string why) { return ParsedOptions{std::nullopt, std::move(why)}; };

    const terminal::CommandLine line = terminal::ReadCommandLine(arguments, kLongOptions);
    if (!line) {
        // Any error other than MissingValue is worded as an unknown option; both texts name the
        // option from line.refused.
        return refuse(line.error == terminal::OptionError::MissingValue
                          ? "选项 " + line.refused + " 需要一个值"
                          : "无法识别的选项 " + line.refused);
    }
    BatchOptions options;
    for (const terminal::GivenOption& given : line.options) {
        const std::string& value = given.value;
        switch (given.code) {
            case kHelp:
                options.help = true;
                break;
            case kIso:
                options.iso = true;
                break;
            case kKeepRepeats:
                // Skipping repeats is on by default, so this flag clears a field where the other
                // switches set one.
                options.skipRepeats = false;
                break;
            case kCheckDigit:
                options.checkDigit = true;
                break;
            case kShowConfig:
                options.showConfig = true;
                break;
            case kDatabase: {
                // The database number is not passed to the settings loader, so its range is
                // checked here. "4" is stored as 4; "5", "-1" and text that parseInt gives no
                // number for are refused.
                const auto n = text::parseInt(value);
                if (!n || *n < 0 || *n > 4) {
                    return refuse("--db 只接受 0 到 4，不接受“" + value + "”");
                }
                options.database = *n;
                break;
            }
            case kUser:
                options.userCode = value;
                break;
            case kSource:
                // Appended rather than assigned: repeated --source options keep their order, which
                // is the order the targets are asked in.
                options.sourceUrls.push_back(value);
                break;
            default:
                // For kOpac the field is &BatchOptions::opacHost, so this stores the text in
                // options.opacHost. An empty value fills the optional too and counts as given. A
                // null field skips the assignment, since applying it would be undefined.
                if (const auto field = TextField(given.code)) {
                    options.*field = value;
                }
                break;
        }
    }
    // Operands are looked at only after every option has been accepted, so a bad --db is reported
    // before a second list.
    if (line.operands.size() > 1) {
        return refuse("一次只能处理一个 ISBN 列表");
    }
    if (line.operands.size() == 1) {
        options.isbnList = line.operands.front();
    }
    // --help and --show-config finish before any list is read, so they may come without one. An
    // operand that is an empty string is refused like a missing one.
    if (options.isbnList.empty() && !options.help && !options.showConfig) {
        return refuse("没有给出 ISBN 列表文件");
    }
    return {options, {}};
}

// Passes on only what was typed: a flag that is absent produces no entry, which leaves the files,
// the environment and the build's value in force. For example, --agency X becomes the key
// "agency", the value "X" and the origin "参数 --agency".
std::vector<SettingValue> SettingFlags(const BatchOptions& options) {
    std::vector<SettingValue> flags;
    for (const SettingFlag& f : kSettingFlags) {
        // Tests whether the flag was given, not whether its text is empty; an empty text goes to
        // the loader as well.
        if (const std::optional<std::string>& value = options.*f.field) {
            flags.push_back({f.key, *value, std::string("参数 ") + f.flag});
        }
    }
    // Each URL becomes an entry of its own under the same key, in the order typed.
    for (const std::string& url : options.sourceUrls) {
        flags.push_back({std::string(kSourceUrlFlag), url, "参数 --source"});
    }
    return flags;
}

}  // namespace verode::batch
