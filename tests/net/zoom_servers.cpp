#include "zoom_servers.h"

#include <stdlib.h>

#include <chrono>
#include <fstream>
#include <stdexcept>

namespace verode::test {

namespace {

constexpr const char* kRecordFile = "record.iso";
// These servers keep nothing worth a clean shutdown, and YAZ's front end
// sometimes lets a SIGTERM wait for its next event: a test would then sit
// out the whole default grace.
constexpr std::chrono::milliseconds kStopGrace{500};

}  // namespace

ZoomTestServer::ZoomTestServer(ZoomServerKind kind, std::string_view record)
    : m_kind(kind), m_port(FreeLoopbackPort()) {
    std::string folder = (std::filesystem::temp_directory_path() / "verode-zoom-XXXXXX").string();
    if (::mkdtemp(folder.data()) == nullptr) {
        throw std::runtime_error("no temporary folder for the Z39.50 server");
    }
    m_folder = folder;
    std::ofstream(m_folder / kRecordFile, std::ios::binary) << record;
    Start();
}

ZoomTestServer::~ZoomTestServer() {
    Stop();
    m_process.reset();
    std::error_code ignored;
    std::filesystem::remove_all(m_folder, ignored);
}

std::string ZoomTestServer::Z3950Url(std::string_view database) const {
    return "z3950://127.0.0.1:" + std::to_string(m_port) + "/" + std::string(database);
}

std::string ZoomTestServer::SruUrl(std::string_view database) const {
    return "sru://127.0.0.1:" + std::to_string(m_port) + "/" + std::string(database);
}

void ZoomTestServer::Stop() {
    if (m_process) {
        m_process->Stop(kStopGrace);
    }
}

void ZoomTestServer::Start() {
    Stop();
    m_process.reset();
    const std::string listener = "tcp:127.0.0.1:" + std::to_string(m_port);
    ServerCommand command;
    command.workingDirectory = m_folder;
    if (m_kind == ZoomServerKind::Ztest) {
        command.arguments = {"yaz-ztest", listener};
    } else {
        // -S: one process for every connection, which counts the searches.
        command.arguments = {VERODE_FAKE_ZOOM_TARGET, "-S", listener};
        command.environment = {{"VERODE_FAKE_RECORD", (m_folder / kRecordFile).string()}};
    }
    m_process = std::make_unique<ServerProcess>(command, m_port);
}

std::string ZoomTestServer::Log() const {
    return m_process ? m_process->Log() : std::string();
}

}  // namespace verode::test
