#pragma once

// HTTP GETs, the only way the tool talks to the web (Z39.50 and SRU go
// through YAZ). No cookie and no cache is kept; a connection only by a
// session, for its next request.

#include <chrono>
#include <cstddef>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "settings/settings.h"

namespace verode::net {

struct FetchOptions {
    long connectTimeoutMs = 0;  // 0 leaves libcurl's own connect limit
    long totalTimeoutMs = 0;    // 0 means no limit on the whole request
    // A page larger than this is refused instead of being held in memory.
    std::size_t maxBodyBytes = std::size_t{64} * 1024 * 1024;
    // PEM file of the authorities trusted for https; empty: the system's.
    std::string caFile;
};

FetchOptions FetchOptionsFrom(const Settings& settings);

enum class FetchError {
    None,
    UnsupportedUrl,  // not an http or https address, or bytes no address may hold
    Connect,
    Timeout,
    Tls,         // handshake failed or the certificate was not trusted
    HttpStatus,  // a status outside 200-299
    Redirect,    // a Location header, whatever the status
    TooLarge,
    BadUtf8,  // the body was to be read as UTF-8 and is not
    Transfer,
};

struct FetchResult {
    FetchError error = FetchError::None;
    long httpStatus = 0;     // 0 when no response arrived
    std::string body;        // empty unless error is None
    std::string detail;      // libcurl's own words on a failure, for diagnosis only
    std::string retryAfter;  // the final response's Retry-After header, as sent

    explicit operator bool() const { return error == FetchError::None; }
};

// GETs `url` exactly as given, on a connection of its own that is closed
// afterwards. With `fromUtf8` the body is read as UTF-8 and
// handed back as catalogue text (GB18030 sequences for what GBK lacks); otherwise its bytes
// come back unchanged. Only a 2xx response without a Location header counts;
// no redirect is followed, https certificates are verified, no proxy is used.
FetchResult FetchUrl(std::string_view url, bool fromUtf8, const FetchOptions& options);

// The body of FetchUrl, or empty text on any failure; an empty body and a
// failed request cannot be told apart.
std::string GetOneUrlBodyData(std::string_view url, bool fromUtf8, const FetchOptions& options);

// Requests that share their connections: one kept to each host from one
// request to the next (and its TLS session), opened again when the host has
// closed it. Same contract as FetchUrl otherwise; one request at a time.
class HttpSession {
public:
    explicit HttpSession(FetchOptions options);
    ~HttpSession();
    HttpSession(const HttpSession&) = delete;
    HttpSession& operator=(const HttpSession&) = delete;

    FetchResult Fetch(std::string_view url, bool fromUtf8);

private:
    struct State;
    FetchOptions m_options;
    std::unique_ptr<State> m_state;
};

// How long a Retry-After header asks to wait: whole seconds, or an HTTP date
// (then from `now`; a date past is no wait). Nothing for anything else.
std::optional<std::chrono::seconds> RetryAfterDelay(std::string_view value, std::time_t now);

// A host that answers 429 or 503 with Retry-After is asked once more after
// that wait, cut to `maxWait`; without the header the answer is a failure.
// `sleep` waits (tests pass their own).
FetchResult FetchHonouringRetryAfter(std::string_view url, bool fromUtf8,
                                     const FetchOptions& options, std::chrono::milliseconds maxWait,
                                     const std::function<void(std::chrono::milliseconds)>& sleep);

// The last failure of the requests a fetcher made, kept for a front end that
// has to name its cause (a certificate not trusted) beside its own words; a
// request that succeeds clears it. Shared between threads.
class FetchTrouble {
public:
    void Note(const FetchResult& result);
    // The error and libcurl's words of the last request, when it failed.
    FetchError LastError() const;
    std::string LastDetail() const;

private:
    mutable std::mutex m_lock;
    FetchError m_error = FetchError::None;
    std::string m_detail;
};

// How the download run and the OPAC lookup get their pages, so that tests can
// hand them a fake. Same contract as GetOneUrlBodyData.
using PageFetcher = std::function<std::string(std::string_view url, bool fromUtf8)>;

// A fetcher that goes over the network with the time-outs of `settings`,
// honouring Retry-After for at most the failure pause; `trouble`, when given,
// hears how each request ended.
PageFetcher MakePageFetcher(const Settings& settings,
                            std::shared_ptr<FetchTrouble> trouble = nullptr);

}  // namespace verode::net
