#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "marc/record_builder.h"
#include "net/page_fetch.h"
#include "run/run_front_end.h"
#include "run/run_log.h"
#include "run/run_state.h"
#include "settings/settings.h"

namespace verode::run {

// Where a run sends its requests and how it builds records of its own.
struct RunServices {
    std::string serviceBaseAddress;  // ends with "?"
    std::string opacHost;
    std::string agencyName;  // GBK
    std::string ownVersion;  // the program's version, "1.3"
    net::PageFetcher fetcher;
    marc::Clock clock = marc::SystemLocalTime;
    int maxHitPages = 50;  // OPAC MARC views fetched for one ISBN at most
    // Record files written beside the records file, from the same records.
    std::vector<ExportForm> alsoWrite;
    // How the ISBN list's bytes are read.
    ListEncoding listEncoding = ListEncoding::Auto;
};

// The three files of a run, native paths.
struct RunFiles {
    std::string isbnList;
    std::string records;
    std::string notFound;
};

enum class RunEnd {
    ServiceUnreachable,  // the version request failed; nothing was touched
    VersionTooLow,       // the service wants a newer program; nothing was touched
    ListMissing,         // no ISBN list file under that name; nothing was touched
    Completed,           // the list was worked through, or stopped, or refused (ZERO)
    FileError,           // a file could not be created, read or written; the run was ended
};

struct RunCounts {
    std::int32_t total = 0;
    std::int32_t processed = 0;
    std::int32_t notFound = 0;
    std::int32_t records = 0;
    // Of the not-found lines, those a stop left without their records: the
    // catalogue may well hold them, and a later run should ask again.
    std::int32_t notReached = 0;

    std::int32_t found() const { return processed - notFound; }
};

struct RunResult {
    RunEnd end = RunEnd::Completed;
    RunCounts counts;
    std::string fileError;  // FileError: which file and the system's words, UTF-8
};

// The whole download: version gate, the ISBN list worked through line by
// line against the catalogue service with the national library OPAC as its
// fallback, the records and not-found files, the usage report at the end.
class DownloadRun {
public:
    DownloadRun(RunFrontEnd& frontEnd, RunServices services, LoginState& login, RunFlags& flags);

    RunResult Execute(const RunFiles& files);

    // "成功率：99.5%": found ISBNs per processed one; empty before any.
    static std::string RateText(const RunCounts& counts);
    // found/records/not found/total, as "12/15/3/20".
    static std::string CountersText(const RunCounts& counts);

private:
    struct Texts;
    struct Session;

    // The checks that leave the window untouched when they fail.
    std::optional<RunEnd> CheckBeforeRun(const RunFiles& files, const Texts& texts);
    void WorkThrough(Session& session);
    void HandleIsbn(Session& session, const std::string& line, const std::string& isbn13);
    // A request for the line failed: logged (after `logPrefix`) with the
    // time, the failure pause, and the line kept in the not-found file.
    void RequestFailed(Session& session, const std::string& line, std::string_view logPrefix);
    bool SaveRecord(Session& session, const std::string& line, std::string_view record);
    bool StopRequested();
    void Finish(Session& session);

    RunFrontEnd& m_frontEnd;
    RunServices m_services;
    LoginState& m_login;
    RunFlags& m_flags;
    RunLog m_log;
};

}  // namespace verode::run
