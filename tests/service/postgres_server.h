#pragma once

// One PostgreSQL cluster for the whole test program, started on first use in
// a temporary folder on 127.0.0.1 at a free port, trust authentication, and
// stopped at the end of the program. As root (CI), initdb and the server run
// as the postgres system user, which they insist on.

#include <string>

namespace verode::service::test {

class PostgresServer {
public:
    // The running cluster, started now if need be; nullptr when PostgreSQL is
    // not installed here (then Unavailable() says why).
    static PostgresServer* Shared();
    static const std::string& Unavailable();
    // Stops the cluster if it runs; from the test environment's tear-down.
    static void StopShared();

    // A new empty database; its libpq URI.
    std::string NewDatabase();

    ~PostgresServer();

private:
    PostgresServer() = default;
    bool Start(std::string& why);
    std::string RunAsOwner(const std::string& command) const;

    std::string m_folder;
    std::string m_bin;
    int m_port = 0;
    bool m_asPostgresUser = false;
    bool m_running = false;
    int m_databases = 0;
};

}  // namespace verode::service::test
