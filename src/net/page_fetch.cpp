/*
 * Performs HTTP and HTTPS GETs through libcurl and turns each outcome into a FetchResult. Every
 * request ends up in FetchOn, which sets up an easy handle, lets OnHeader and OnBody fill one
 * Transfer on its stack, and then sorts the result into an error kind or a body. FetchUrl gives it
 * a fresh handle for a single request, while HttpSession lends it a kept handle under a lock.
 * HonourRetryAfter wraps either route and repeats a request at most once. MakePageFetcher joins a
 * session, that single repeat and the optional FetchTrouble record into one callable.
 */
#include "net/page_fetch.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <thread>

#include "net/web_address.h"
#include "text/byte_string.h"
#include "text/codepage.h"
#include "verode/build_settings.h"

namespace verode::net {

namespace {

struct EasyHandleDeleter {
    void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyHandleDeleter>;

// Runs the process-wide libcurl set-up once, even when several threads ask for their first handle
// together. The outcome is remembered, so a failed set-up is not tried again and every later call
// returns false.
bool CurlReady() {
    static std::once_flag once;
    static bool ready = false;
    std::call_once(once, [] { ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
    return ready;
}

// A NUL would cut the address short on its way into libcurl, and blanks or
// control bytes are no part of any address the tool builds.
bool HoldsOnlyAddressBytes(std::string_view url) {
    for (const char c : url) {
        const auto b = static_cast<unsigned char>(c);
        if (b <= 32 || b == 127) {
            return false;
        }
    }
    return true;
}

struct Transfer {
    std::string body;
    std::size_t maxBodyBytes = 0;
    bool tooLarge = false;
    bool sawLocation = false;
    std::string retryAfter;
};

// Called by libcurl for each piece of the body as it arrives. The limit is checked before
// appending, so the stored body never exceeds it: with a limit of 10 and 8 bytes held, a piece of
// 2 is taken and a piece of 3 ends the transfer.
size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    if (transfer->body.size() + bytes > transfer->maxBodyBytes) {
        transfer->tooLarge = true;
        return 0;  // makes libcurl abort the transfer
    }
    transfer->body.append(data, bytes);
    return bytes;
}

// The size test comes first so that the index of the colon is inside the line. Requiring the colon
// right after the name keeps a longer header name with the same beginning from matching.
bool HeaderNameIs(std::string_view line, std::string_view name) {
    return line.size() > name.size() && line[name.size()] == ':' &&
           text::equalsIgnoringAsciiCase(line.substr(0, name.size()), name);
}

// libcurl hands over one header line per call, status lines included, without a terminating NUL.
// Returning anything but the full byte count would abort the transfer, so lines of no interest are
// acknowledged too.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    const std::string_view line(data, bytes);
    // Headers of an interim response (100 Continue) do not belong to the final one.
    if (line.starts_with("HTTP/")) {
        transfer->sawLocation = false;
        transfer->retryAfter.clear();
    } else if (HeaderNameIs(line, "location")) {
        transfer->sawLocation = true;
    } else if (HeaderNameIs(line, "retry-after")) {
        transfer->retryAfter = text::trim(line.substr(line.find(':') + 1));
    }
    return bytes;
}

// Codes not listed fall to Transfer. That includes the write error caused by OnBody's refusal,
// which is why FetchOn looks at tooLarge before it asks here.
FetchError ErrorOf(CURLcode code) {
    switch (code) {
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_URL_MALFORMAT:
            return FetchError::UnsupportedUrl;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_CONNECT:
            return FetchError::Connect;
        case CURLE_OPERATION_TIMEDOUT:
            return FetchError::Timeout;
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_PEER_FAILED_VERIFICATION:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_CACERT_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
            return FetchError::Tls;
        default:
            return FetchError::Transfer;
    }
}

// Leaves the body empty, which keeps the promise that a result with an error carries no page text.
FetchResult Failure(FetchError error, std::string detail = {}, long httpStatus = 0) {
    FetchResult result;
    result.error = error;
    result.detail = std::move(detail);
    result.httpStatus = httpStatus;
    return result;
}

}  // namespace

// maxBodyBytes is not taken from the settings and keeps its default of 64 MiB.
FetchOptions FetchOptionsFrom(const Settings& settings) {
    FetchOptions options;
    options.connectTimeoutMs = settings.httpConnectTimeoutMs;
    options.totalTimeoutMs = settings.httpTotalTimeoutMs;
    options.caFile = settings.caFile;
    return options;
}

namespace {

// One GET on `curl`, which keeps the connections it opened for the next
// call unless told to forget them.
FetchResult FetchOn(CURL* curl, std::string_view url, bool fromUtf8, const FetchOptions& options,
                    bool keepConnection) {
    // A page can name the address of the next request (the OPAC's form
    // action), so nothing but http and https may ever be opened.
    if (!HasWebScheme(url) || !HoldsOnlyAddressBytes(url)) {
        return Failure(FetchError::UnsupportedUrl);
    }
    Transfer transfer;
    transfer.maxBodyBytes = options.maxBodyBytes;
    char errorText[CURL_ERROR_SIZE] = {};
    // A string_view need not end in a NUL, but libcurl reads the address as a C string, hence the
    // copy.
    const std::string address(url);
    static const std::string userAgent = "VeRode/" + std::string(build::kVersion);

    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(curl, CURLOPT_URL, address.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // A redirect therefore comes back as an ordinary response, and the Location header that
    // OnHeader noted decides its fate below.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(curl, CURLOPT_PROXY, "");  // also ignores proxies named in the environment
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    // The value 2 demands that the certificate also names the host being asked, beyond being
    // issued by a trusted authority.
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // Nothing resets this option on a handle that is used again. That works because a session
    // passes the same options on every call; with varying options, an earlier file would stay in
    // force.
    if (!options.caFile.empty()) {
        curl_easy_setopt(curl, CURLOPT_CAINFO, options.caFile.c_str());
    }
    // Keeps libcurl from using signals for its time-outs, which is needed when requests run on
    // several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, keepConnection ? 0L : 1L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, userAgent.c_str());
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, options.connectTimeoutMs);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, options.totalTimeoutMs);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);

    const CURLcode code = curl_easy_perform(curl);
    // The buffer and the address live on this stack only.
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);

    // Must precede the test of the code: a transfer stopped by OnBody also ends with a libcurl
    // error and would otherwise be reported as a plain Transfer failure.
    if (transfer.tooLarge) {
        return Failure(FetchError::TooLarge, {}, status);
    }
    if (code != CURLE_OK) {
        return Failure(ErrorOf(code), errorText[0] != '\0' ? errorText : curl_easy_strerror(code),
                       status);
    }
    // Comes before the status test so that a 302 is reported as Redirect and not as HttpStatus. A
    // 201 with a Location header is refused here as well, and a 503 with one is not asked again by
    // HonourRetryAfter.
    if (transfer.sawLocation) {
        return Failure(FetchError::Redirect, {}, status);
    }
    if (status < 200 || status > 299) {
        FetchResult failure = Failure(FetchError::HttpStatus, {}, status);
        failure.retryAfter = std::move(transfer.retryAfter);
        return failure;
    }

    FetchResult result;
    result.httpStatus = status;
    if (!fromUtf8) {
        result.body = std::move(transfer.body);
        return result;
    }
    result.body = text::Utf8ToGb18030(transfer.body);
    // An empty conversion of a non-empty body is taken as the sign of bad UTF-8. A page that was
    // empty to begin with passes as a success.
    if (result.body.empty() && !transfer.body.empty()) {
        return Failure(FetchError::BadUtf8, {}, status);
    }
    return result;
}

EasyHandle NewHandle() {
    return EasyHandle(CurlReady() ? curl_easy_init() : nullptr);
}

FetchResult NoHandle() {
    return Failure(FetchError::Transfer, "libcurl could not be initialised");
}

// Asks once more after the wait a 429 or 503 with Retry-After names.
template <typename Fetch>
FetchResult HonourRetryAfter(const Fetch& fetch, std::chrono::milliseconds maxWait,
                             const std::function<void(std::chrono::milliseconds)>& sleep) {
    // Only 429 and 503 can lead to a second request; success, connection trouble and other
    // statuses return at once.
    FetchResult result = fetch();
    if (result.error != FetchError::HttpStatus ||
        (result.httpStatus != 429 && result.httpStatus != 503)) {
        return result;
    }
    const std::optional<std::chrono::seconds> delay =
        RetryAfterDelay(result.retryAfter, std::time(nullptr));
    if (!delay) {
        return result;
    }
    // The cap applies to what the host asked for: a Retry-After of 120 with a maxWait of 5000 ms
    // waits 5 seconds. The second answer is final, even if it is another 429.
    sleep(std::min<std::chrono::milliseconds>(*delay, maxWait));
    return fetch();
}

}  // namespace

FetchResult FetchUrl(std::string_view url, bool fromUtf8, const FetchOptions& options) {
    const EasyHandle handle = NewHandle();
    return handle ? FetchOn(handle.get(), url, fromUtf8, options, false) : NoHandle();
}

// An easy handle must not be used by two threads at once, so the lock covers it. The handle may be
// null when libcurl could not start, and Fetch tests for that each time.
struct HttpSession::State {
    std::mutex lock;
    EasyHandle handle = NewHandle();
};

HttpSession::HttpSession(FetchOptions options)
    : m_options(options), m_state(std::make_unique<State>()) {}

// Defined here because destroying the unique_ptr needs the complete State, which the header only
// declares.
HttpSession::~HttpSession() = default;

// The lock is held for the whole transfer, so a second caller waits until the first request has
// ended.
FetchResult HttpSession::Fetch(std::string_view url, bool fromUtf8) {
    const std::lock_guard hold(m_state->lock);
    return m_state->handle ? FetchOn(m_state->handle.get(), url, fromUtf8, m_options, true)
                           : NoHandle();
}

std::string GetOneUrlBodyData(std::string_view url, bool fromUtf8, const FetchOptions& options) {
    FetchResult result = FetchUrl(url, fromUtf8, options);
    return result ? std::move(result.body) : std::string();
}

std::optional<std::chrono::seconds> RetryAfterDelay(std::string_view value, std::time_t now) {
    if (value.empty()) {
        return std::nullopt;
    }
    // Digits only means seconds; anything else, a signed number included, is tried as a date.
    if (value.find_first_not_of("0123456789") == std::string_view::npos) {
        // More digits than any wait worth keeping are a long wait all the same.
        constexpr std::size_t kMaxDigits = 9;
        // The length test keeps stoll within range. Nine digits are read as they stand, while ten
        // or more, leading zeros counted, give 999999999 seconds.
        return std::chrono::seconds(value.size() > kMaxDigits ? 999'999'999
                                                              : std::stoll(std::string(value)));
    }
    const std::string date(value);
    const std::time_t at = curl_getdate(date.c_str(), nullptr);
    if (at == -1) {
        return std::nullopt;
    }
    // With now at 1000, a date at 1030 gives 30 seconds and one at 900 gives 0, never a negative
    // wait.
    return std::chrono::seconds(at > now ? at - now : 0);
}

FetchResult FetchHonouringRetryAfter(std::string_view url, bool fromUtf8,
                                     const FetchOptions& options, std::chrono::milliseconds maxWait,
                                     const std::function<void(std::chrono::milliseconds)>& sleep) {
    return HonourRetryAfter([&] { return FetchUrl(url, fromUtf8, options); }, maxWait, sleep);
}

// Both fields change under one lock, but LastError and LastDetail lock separately, so another
// request may be noted between the two calls.
void FetchTrouble::Note(const FetchResult& result) {
    const std::lock_guard hold(m_lock);
    m_error = result.error;
    m_detail = result ? std::string() : result.detail;
}

FetchError FetchTrouble::LastError() const {
    const std::lock_guard hold(m_lock);
    return m_error;
}

std::string FetchTrouble::LastDetail() const {
    const std::lock_guard hold(m_lock);
    return m_detail;
}

PageFetcher MakePageFetcher(const Settings& settings, std::shared_ptr<FetchTrouble> trouble) {
    // One session for every request the fetcher makes: a connection to each
    // host is kept from one request to the next, TLS sessions with it.
    return [session = std::make_shared<HttpSession>(FetchOptionsFrom(settings)),
            maxWait = std::chrono::milliseconds(settings.failurePauseMs),
            trouble = std::move(trouble)](std::string_view url, bool fromUtf8) {
        // The pause falls between two calls of Fetch, when the session's lock is free, so other
        // threads can use the session meanwhile.
        FetchResult result = HonourRetryAfter(
            [&] { return session->Fetch(url, fromUtf8); }, maxWait,
            [](std::chrono::milliseconds wait) { std::this_thread::sleep_for(wait); });
        // Noted after the possible repeat, so a first 503 followed by a success leaves no trouble
        // behind.
        if (trouble) {
            trouble->Note(result);
        }
        return result ? std::move(result.body) : std::string();
    };
}

}  // namespace verode::net
