/*
 * Runs a private PostgreSQL cluster by shell commands and hands out databases in it. Shared starts
 * it once: Start finds the binaries, makes a folder, picks a port, then runs initdb and pg_ctl,
 * which need all three. NewDatabase then talks to the server through libpq. The test environment's
 * tear-down resets the shared pointer, and the destructor stops the server and deletes the folder.
 */
#include "postgres_server.h"

#include "service_fixture.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>

namespace verode::service::test {

namespace {

std::unique_ptr<PostgresServer> g_server;
std::string g_unavailable;
std::once_flag g_started;

// The newest server binaries of the Debian packages; never whatever is first
// on the PATH.
std::string FindBinaries() {
    std::string best;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/usr/lib/postgresql", error)) {
        const std::string bin = (entry.path() / "bin").string();
        if (std::filesystem::exists(bin + "/initdb") && std::filesystem::exists(bin + "/pg_ctl") &&
            bin > best) {
            best = bin;
        }
    }
    return best;
}

class PostgresEnvironment : public ::testing::Environment {
public:
    void TearDown() override { PostgresServer::StopShared(); }
};

[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new PostgresEnvironment);

}  // namespace

PostgresServer* PostgresServer::Shared() {
    // A failed start returns from the lambda normally, so the flag counts as used: later calls
    // return nullptr at once and g_unavailable keeps the reason.
    std::call_once(g_started, [] {
        std::unique_ptr<PostgresServer> server(new PostgresServer);
        if (server->Start(g_unavailable)) {
            g_server = std::move(server);
        }
    });
    return g_server.get();
}

const std::string& PostgresServer::Unavailable() {
    return g_unavailable;
}

void PostgresServer::StopShared() {
    // Shared returns nullptr from here on, since its once flag is not reset.
    g_server.reset();
}

std::string PostgresServer::RunAsOwner(const std::string& command) const {
    return m_asPostgresUser ? "runuser -u postgres -- " + command : command;
}

bool PostgresServer::Start(std::string& why) {
    m_bin = FindBinaries();
    if (m_bin.empty()) {
        why = "PostgreSQL server binaries not found under /usr/lib/postgresql (package postgresql)";
        return false;
    }
    std::string pattern =
        (std::filesystem::temp_directory_path() / "verode-postgres-XXXXXX").string();
    // mkdtemp writes the real name over the X's in place; m_folder takes it on success alone, so
    // the destructor has nothing to delete otherwise.
    if (mkdtemp(pattern.data()) == nullptr) {
        why = "cannot create a temporary folder";
        return false;
    }
    m_folder = pattern;
    if (::geteuid() == 0) {
        const passwd* user = ::getpwnam("postgres");
        // mkdtemp gives the folder to the caller with mode 0700, so the postgres user could not
        // enter it while root owns it.
        if (user == nullptr || ::chown(m_folder.c_str(), user->pw_uid, user->pw_gid) != 0) {
            why = "running as root without a postgres system user to run the server as";
            return false;
        }
        m_asPostgresUser = true;
    }
    m_port = FreeLoopbackPort();
    const std::string initdb = RunAsOwner(m_bin + "/initdb -D " + m_folder +
                                          "/data -A trust -U postgres -E UTF8 --locale=C "
                                          "--no-sync >" +
                                          m_folder + "/initdb.log 2>&1");
    if (std::system(initdb.c_str()) != 0) {
        why = "initdb failed, see " + m_folder + "/initdb.log";
        return false;
    }
    // Durability is not under test: fsync off keeps the start and the many
    // small commits quick.
    const std::string start = RunAsOwner(
        m_bin + "/pg_ctl -D " + m_folder + "/data -l " + m_folder +
        "/server.log -w -t 60 -o \"-p " + std::to_string(m_port) + " -k " + m_folder +
        " -c listen_addresses=127.0.0.1 -c fsync=off -c max_connections=200\" start >/dev/null");
    // With -w pg_ctl waits, for up to 60 seconds, until the server accepts connections, so
    // NewDatabase can connect as soon as this returns 0.
    if (std::system(start.c_str()) != 0) {
        why = "the PostgreSQL server did not start, see " + m_folder + "/server.log";
        return false;
    }
    m_running = true;
    return true;
}

PostgresServer::~PostgresServer() {
    if (m_running) {
        // Immediate mode skips the orderly shutdown, which costs nothing as the data is deleted
        // next; -w holds the deletion back until the server has gone.
        const std::string stop =
            RunAsOwner(m_bin + "/pg_ctl -D " + m_folder + "/data -m immediate -w stop >/dev/null");
        [[maybe_unused]] const int ignored = std::system(stop.c_str());
    }
    if (!m_folder.empty()) {
        std::error_code error;
        std::filesystem::remove_all(m_folder, error);
    }
}

std::string PostgresServer::NewDatabase() {
    const std::string base = "postgresql://postgres@127.0.0.1:" + std::to_string(m_port) + "/";
    const std::string name = "catalogue" + std::to_string(++m_databases);
    PGconn* connection = PQconnectdb((base + "postgres").c_str());
    // Settings an administrator may have chosen for a database, unlike
    // PostgreSQL's defaults: a store has to set for its sessions what its
    // statements rely on, and every test of a store on PostgreSQL runs so.
    bool created = true;
    std::string message;
    // One PQexec for each statement: CREATE DATABASE is refused in a transaction block, and
    // several statements in one string would form one.
    for (const std::string& sql :
         {"CREATE DATABASE " + name,
          "ALTER DATABASE " + name + " SET default_transaction_isolation = 'serializable'",
          "ALTER DATABASE " + name + " SET bytea_output = 'escape'"}) {
        PGresult* result = PQexec(connection, sql.c_str());
        // A failed connection comes out here too: PQexec then gives a null result, whose status is
        // a fatal error. Later statements are still sent, but the first message is kept.
        created = created && PQresultStatus(result) == PGRES_COMMAND_OK;
        if (!created && message.empty()) {
            message = PQerrorMessage(connection);
        }
        PQclear(result);
    }
    PQfinish(connection);
    if (!created) {
        throw std::runtime_error("cannot create a test database: " + message);
    }
    return base + name;
}

}  // namespace verode::service::test
