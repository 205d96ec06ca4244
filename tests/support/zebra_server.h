#pragma once

// Zebra (zebraidx and zebrasrv, the server Koha runs) as a Z39.50 and SRU
// target on 127.0.0.1, holding the CNMARC records a test gives it: the real
// protocol stack the record sources talk to, in a temporary folder.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "server_process.h"

namespace verode::test {

class ZebraServer {
public:
    // Indexes `records`, ISO 2709 records one after another (GBK UNIMARC),
    // by 010 $a as ISBN (Bib-1 use attribute 7; hyphens and case do not
    // count), as database `database`, then serves them on a free port:
    // Z39.50 in syntax UNIMARC, byte for byte as given, and SRU with the CQL
    // indexes bath.isbn and isbn, in MARCXML. Throws std::runtime_error when
    // Zebra is missing or does not start: a test without its target must
    // fail, not pass by skipping.
    explicit ZebraServer(std::string_view records, std::string database = "Books");
    ~ZebraServer();
    ZebraServer(const ZebraServer&) = delete;
    ZebraServer& operator=(const ZebraServer&) = delete;

    int Port() const { return m_server->Port(); }
    std::string Z3950Url() const;  // z3950://127.0.0.1:PORT/DATABASE
    std::string SruUrl() const;    // sru://127.0.0.1:PORT/DATABASE
    // Gone at once, its connections cut: a target dying in the middle of a
    // run.
    void Kill() { m_server->Kill(); }
    bool IsRunning() const { return m_server->IsRunning(); }
    // What zebrasrv logged so far: one line per request among others.
    std::string Log() const { return m_server->Log(); }

private:
    void Start(std::string_view records);

    std::string m_database;
    std::filesystem::path m_folder;
    std::unique_ptr<ServerProcess> m_server;
};

}  // namespace verode::test
