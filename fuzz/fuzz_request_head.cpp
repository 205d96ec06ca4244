// Any bytes as what a client sends before its request is answered, under
// limits taken from the input. The scanner reaches the same state and length
// whether the bytes come in one piece or in chunks; a head is Complete
// exactly at the first blank line ("\r\n\r\n"), when every line before it ends
// in CR LF and the head keeps within its limits, and each refusal names a
// limit the bytes really broke. After Reset the next head on the connection
// scans as it would on a new one. The query of the request target parses
// only into distinct pairs, which read back the same once written out
// escaped; the client address named by X-Forwarded-For is the peer or one of
// the addresses reported, in canonical form.

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "http/client_address.h"
#include "http/query_string.h"
#include "http/request_head.h"
#include "property_failure.h"

namespace {

using namespace verode::service;
using verode::fuzz::Fail;

// The input's first bytes, for choices the server makes and a client does not.
class Choices {
public:
    explicit Choices(std::string_view& data) : m_data(data) {}
    std::uint8_t Byte() {
        if (m_data.empty()) {
            return 0;
        }
        const auto value = static_cast<std::uint8_t>(m_data.front());
        m_data.remove_prefix(1);
        return value;
    }

private:
    std::string_view& m_data;
};

std::string_view StateName(HeadState state) {
    switch (state) {
        case HeadState::Incomplete:
            return "Incomplete";
        case HeadState::Complete:
            return "Complete";
        case HeadState::TooLarge:
            return "TooLarge";
        case HeadState::UriTooLong:
            return "UriTooLong";
        case HeadState::Malformed:
            return "Malformed";
    }
    return "?";
}

std::string Describe(const HeadScan& scan) {
    return std::string(StateName(scan.state)) + " length " + std::to_string(scan.length) +
           (scan.announcesBody ? " with body" : "");
}

// Fed as a slow client sends: each call sees all bytes so far.
HeadScan ScanInChunks(std::string_view head, const HeadLimits& limits,
                      const std::vector<std::uint8_t>& chunks) {
    RequestHeadScanner scanner(limits);
    HeadScan scan;
    size_t received = 0;
    size_t next = 0;
    while (true) {
        const size_t chunk = chunks.empty() ? 1 : chunks[next++ % chunks.size()];
        received = std::min(head.size(), received + chunk);
        scan = scanner.Scan(head.substr(0, received));
        if (scan.state != HeadState::Incomplete || received == head.size()) {
            return scan;
        }
    }
}

std::string Lower(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

// What the bytes themselves say about the scan, apart from how it is done.
void CheckAgainstBytes(std::string_view bytes, const HeadLimits& limits, const HeadScan& scan) {
    const std::string_view seen = bytes.substr(0, std::min(bytes.size(), limits.maxBytes));
    const size_t blank = seen.find("\r\n\r\n");
    size_t bareLf = std::string_view::npos;
    for (size_t at = 0; at < seen.size(); ++at) {
        if (seen[at] == '\n' && (at == 0 || seen[at - 1] != '\r')) {
            bareLf = at;
            break;
        }
    }
    const size_t firstLf = seen.find('\n');
    switch (scan.state) {
        case HeadState::Complete: {
            if (blank == std::string_view::npos || scan.length != blank + 4) {
                Fail("Complete other than at the first blank line", Describe(scan));
            }
            if (scan.length > limits.maxBytes) {
                Fail("Complete past the byte limit", Describe(scan));
            }
            if (bareLf < scan.length) {
                Fail("Complete over a bare LF", Describe(scan));
            }
            const std::string_view head = bytes.substr(0, scan.length);
            // CR LF pairs less the blank line's own.
            size_t lines = 0;
            for (size_t at = head.find("\r\n"); at != std::string_view::npos;
                 at = head.find("\r\n", at + 2)) {
                ++lines;
            }
            if (lines - 1 > limits.maxLines) {
                Fail("Complete with more lines than allowed", Describe(scan));
            }
            if (head.find("\r\n") + 2 > limits.maxRequestLine) {
                Fail("Complete with a request line past its limit", Describe(scan));
            }
            const std::string lower = Lower(head.substr(head.find("\r\n")));
            if (scan.announcesBody && lower.find("content-length") == std::string::npos &&
                lower.find("transfer-encoding") == std::string::npos) {
                Fail("a body announced by no header", Describe(scan));
            }
            break;
        }
        case HeadState::Incomplete:
            if (blank != std::string_view::npos || bareLf != std::string_view::npos ||
                bytes.size() >= limits.maxBytes) {
                Fail("Incomplete although the bytes decide", Describe(scan));
            }
            break;
        case HeadState::Malformed:
            // Both LF of a blank line follow a CR, so a bare LF before the
            // head's end lies before its blank line.
            if (bareLf == std::string_view::npos ||
                (blank != std::string_view::npos && bareLf > blank)) {
                Fail("Malformed without a bare LF in the head", Describe(scan));
            }
            break;
        case HeadState::UriTooLong:
            // The request line, with its CR LF, is past its limit or fills
            // the whole allowance.
            if (!(firstLf == std::string_view::npos
                      ? seen.size() >= std::min(limits.maxRequestLine, limits.maxBytes)
                      : firstLf + 1 > limits.maxRequestLine)) {
                Fail("UriTooLong with a request line within its limit", Describe(scan));
            }
            break;
        case HeadState::TooLarge: {
            size_t lines = 0;
            for (size_t at = seen.find('\n'); at != std::string_view::npos;
                 at = seen.find('\n', at + 1)) {
                ++lines;
            }
            if (lines <= limits.maxLines && bytes.size() < limits.maxBytes) {
                Fail("TooLarge within both limits", Describe(scan));
            }
            break;
        }
    }
}

void CheckQuery(std::string_view target) {
    const std::string_view query = QueryOfTarget(target);
    if (query.find('#') != std::string_view::npos ||
        (!query.empty() && target.find('?') == std::string_view::npos)) {
        Fail("a query with a fragment or without its question mark");
    }
    const ParsedQuery parsed = ParseQuery(query);
    if (!parsed) {
        return;
    }
    if (parsed.pairs.size() > kMaxQueryPairs) {
        Fail("more pairs than allowed");
    }
    std::string written;
    for (const auto& [key, value] : parsed.pairs) {
        if (parsed.Find(key) != &value) {
            Fail("a key twice in a parsed query");
        }
        for (const std::string* part : {&key, &value}) {
            for (const char c : *part) {
                const auto u = static_cast<unsigned char>(c);
                if (std::isalnum(u) || c == '-' || c == '.' || c == '_' || c == '~') {
                    written += c;
                } else {
                    constexpr char kHex[] = "0123456789ABCDEF";
                    written += '%';
                    written += kHex[u >> 4];
                    written += kHex[u & 15];
                }
            }
            written += part == &key ? "=" : "&";
        }
    }
    const ParsedQuery again = ParseQuery(written);
    if (!again || again.pairs != parsed.pairs) {
        Fail("a query written out escaped reads back otherwise", written);
    }
}

bool IsAddressText(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](unsigned char c) {
        return std::isxdigit(c) || c == '.' || c == ':';
    });
}

void CheckAddress(std::string_view text) {
    const std::optional<std::string> canonical = CanonicalAddress(text);
    if (!canonical) {
        return;
    }
    if (!IsAddressText(text)) {
        Fail("taken as an address:", std::string(text));
    }
    if (CanonicalAddress(*canonical) != canonical) {
        Fail("a canonical address is not its own canonical form", *canonical);
    }
}

// The value of every header `name` in the head, without the blanks around it.
std::vector<std::string> HeaderValues(std::string_view head, std::string_view name) {
    std::vector<std::string> values;
    size_t at = head.find("\r\n");
    while (at != std::string_view::npos && at + 2 < head.size()) {
        const size_t start = at + 2;
        const size_t end = head.find("\r\n", start);
        const std::string_view line = head.substr(start, end - start);
        const size_t colon = line.find(':');
        if (colon != std::string_view::npos && Lower(line.substr(0, colon)) == name) {
            std::string_view value = line.substr(colon + 1);
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
                value.remove_prefix(1);
            }
            values.emplace_back(value);
        }
        at = end;
    }
    return values;
}

void CheckClient(std::string_view head, std::uint8_t choice) {
    const std::vector<std::string> forwardedFor = HeaderValues(head, "x-forwarded-for");
    std::vector<std::string> reported;
    for (const std::string& header : forwardedFor) {
        size_t start = 0;
        while (start <= header.size()) {
            const size_t comma = std::min(header.find(',', start), header.size());
            std::string_view item = std::string_view(header).substr(start, comma - start);
            while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) {
                item.remove_prefix(1);
            }
            while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) {
                item.remove_suffix(1);
            }
            CheckAddress(item);
            if (auto address = CanonicalAddress(item)) {
                reported.push_back(*address);
            }
            start = comma + 1;
        }
    }
    // The peer is a trusted proxy or not; so is each reported address, by
    // the bits of `choice`.
    const std::string peer = (choice & 1) != 0 ? "::ffff:10.0.0.1" : "10.0.0.1";
    std::vector<std::string> trusted;
    if ((choice & 2) != 0) {
        trusted.push_back("10.0.0.1");
    }
    for (size_t i = 0; i < reported.size(); ++i) {
        if ((choice >> (2 + i % 6) & 1) != 0) {
            trusted.push_back(reported[i]);
        }
    }
    const std::string client = ClientAddressOf(peer, forwardedFor, trusted);
    if (trusted.empty() || std::find(trusted.begin(), trusted.end(), "10.0.0.1") == trusted.end()) {
        if (client != "10.0.0.1") {
            Fail("an untrusted peer's reports believed", client);
        }
        return;
    }
    if (client != "10.0.0.1" &&
        std::find(reported.begin(), reported.end(), client) == reported.end()) {
        Fail("a client that is neither the peer nor reported", client);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An exact-size copy, so that a read past the end is caught.
    const std::unique_ptr<char[]> copy(new char[size + 1]);
    std::copy(data, data + size, copy.get());
    std::string_view bytes(copy.get(), size);

    Choices choices(bytes);
    // Small limits too, so that the fuzzer reaches them; zero is the server's
    // default.
    HeadLimits limits;
    if (const std::uint8_t b = choices.Byte(); b != 0) {
        limits.maxBytes = b;
    }
    if (const std::uint8_t b = choices.Byte(); b != 0) {
        limits.maxLines = b % 16;
    }
    if (const std::uint8_t b = choices.Byte(); b != 0) {
        limits.maxRequestLine = b;
    }
    std::vector<std::uint8_t> chunks;
    for (std::uint8_t count = choices.Byte() % 8; count > 0; --count) {
        chunks.push_back(static_cast<std::uint8_t>(1 + choices.Byte() % 32));
    }
    const std::uint8_t trust = choices.Byte();

    const HeadScan whole = RequestHeadScanner(limits).Scan(bytes);
    const HeadScan byteByByte = ScanInChunks(bytes, limits, {});
    const HeadScan chunked = ScanInChunks(bytes, limits, chunks);
    for (const HeadScan* other : {&byteByByte, &chunked}) {
        if (other->state != whole.state || other->length != whole.length ||
            other->announcesBody != whole.announcesBody) {
            Fail("fed in pieces the scan ends otherwise:",
                 Describe(whole) + " vs " + Describe(*other));
        }
    }
    CheckAgainstBytes(bytes, limits, whole);
    if (whole.state != HeadState::Complete) {
        return 0;
    }

    const std::string_view head = bytes.substr(0, whole.length);
    const size_t requestLineEnd = head.find("\r\n");
    const std::string_view requestLine = head.substr(0, requestLineEnd);
    const size_t space = requestLine.find(' ');
    const std::string_view target =
        space == std::string_view::npos ? requestLine : requestLine.substr(space + 1);
    CheckQuery(target.substr(0, target.find(' ')));
    CheckClient(head, trust);

    // The next request on the same connection, once this head is consumed.
    RequestHeadScanner scanner(limits);
    (void)scanner.Scan(bytes);
    scanner.Reset();
    const std::string_view rest = bytes.substr(whole.length);
    const HeadScan next = scanner.Scan(rest);
    const HeadScan fresh = RequestHeadScanner(limits).Scan(rest);
    if (next.state != fresh.state || next.length != fresh.length ||
        next.announcesBody != fresh.announcesBody) {
        Fail("after Reset the next head scans otherwise:",
             Describe(next) + " vs " + Describe(fresh));
    }
    return 0;
}
