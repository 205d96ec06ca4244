#pragma once

// Z39.50 and SRU targets for the tests of the client, each on a free port of
// 127.0.0.1 and in a folder of its own.
//
// yaz-ztest, YAZ's own test target, answers any search of its Default
// database with hits (over Z39.50, as many as the query's first number says)
// and MARC21 records, whatever syntax is asked for; a search of "SlowN" takes
// N seconds; any other database name gets Bib-1 diagnostic 109.
//
// The fake target (zoom_fake_target.cpp) serves one UNIMARC record from
// "Books", nothing from "Empty", and says it is busy on "Busy" always and on
// "BusyOnce" on every other search of it.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "server_process.h"

namespace verode::test {

enum class ZoomServerKind { Ztest, Fake };

class ZoomTestServer {
public:
    // `record`: what the fake serves. Throws std::runtime_error when the
    // server does not start.
    explicit ZoomTestServer(ZoomServerKind kind, std::string_view record = {});
    ~ZoomTestServer();
    ZoomTestServer(const ZoomTestServer&) = delete;
    ZoomTestServer& operator=(const ZoomTestServer&) = delete;

    std::string Z3950Url(std::string_view database) const;
    std::string SruUrl(std::string_view database) const;
    // Down, and up again on the same port.
    void Stop();
    void Start();
    // What it logged so far, every search's query among it.
    std::string Log() const;

private:
    ZoomServerKind m_kind;
    std::filesystem::path m_folder;
    int m_port;
    std::unique_ptr<ServerProcess> m_process;
};

}  // namespace verode::test
