#include "settings/config_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "text/control_bytes.h"
#include "verode/build_settings.h"

namespace verode {

namespace {

constexpr const char* kUserConfigTail = "/verode/verode.conf";

struct FileRead {
    std::optional<std::string> contents;  // nothing: the file does not exist
    std::string error;
};

// Far more than any settings file holds; a device that never ends (a
// mistaken /dev/zero) is refused at this size instead of filling memory.
constexpr std::size_t kMaxConfigBytes = 1 << 20;

// `named`: the user named the file for this run, and may give a pipe
// (`--config <(…)`); a file found in its usual place must be a plain file,
// or a pipe left there would stop every start until something writes to it.
FileRead ReadWholeFile(const std::string& path, bool named) {
    const auto refused = [&path](std::string_view reason) {
        return FileRead{std::nullopt, "无法读取配置文件 " + text::ShowControlBytes(path) + "：" +
                                          std::string(reason)};
    };
    struct Descriptor {
        int fd;
        ~Descriptor() {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    } file{-1};
    // A pipe the user named is opened once, blocking, so that it waits for
    // its writer: opened first to look at it and then again, it could miss a
    // writer that came and went in between and wait for one that never comes.
    // Anything else is opened without blocking and looked at on that handle.
    struct stat pathInfo {};
    const bool pipe = named && ::stat(path.c_str(), &pathInfo) == 0 && S_ISFIFO(pathInfo.st_mode);
    file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | (pipe ? 0 : O_NONBLOCK));
    if (file.fd < 0) {
        return errno == ENOENT ? FileRead{} : refused(std::strerror(errno));
    }
    struct stat info {};
    if (::fstat(file.fd, &info) != 0) {
        return refused(std::strerror(errno));
    }
    if (!(pipe && S_ISFIFO(info.st_mode)) && !S_ISREG(info.st_mode)) {
        return refused("不是普通文件");
    }
    std::string contents;
    char buffer[4096];
    while (true) {
        const ssize_t n = ::read(file.fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return refused(std::strerror(errno));
        }
        if (n == 0) {
            break;
        }
        contents.append(buffer, static_cast<std::size_t>(n));
        if (contents.size() > kMaxConfigBytes) {
            return refused("文件太大");
        }
    }
    return {std::move(contents), {}};
}

}  // namespace

std::string SystemConfigFile() {
    return std::string(build::kSystemConfigFile);
}

std::optional<std::string> UserConfigFile(const EnvironmentLookup& environment) {
    const std::optional<std::string> xdg = environment("XDG_CONFIG_HOME");
    if (xdg && xdg->starts_with('/')) {
        return *xdg + kUserConfigTail;
    }
    const std::optional<std::string> home = environment("HOME");
    if (home && !home->empty()) {
        return *home + "/.config" + kUserConfigTail;
    }
    return std::nullopt;
}

EnvironmentLookup ProcessEnvironment() {
    return [](std::string_view name) -> std::optional<std::string> {
        if (const char* value = std::getenv(std::string(name).c_str())) {
            return std::string(value);
        }
        return std::nullopt;
    };
}

LoadedSettings LoadInstalledSettings(const std::vector<SettingValue>& flags,
                                     const std::optional<std::string>& extraFile) {
    SettingsLayers layers;
    layers.environment = ProcessEnvironment();
    layers.flags = flags;

    // The extra file was named on purpose: its absence is a mistake, not a choice.
    struct Candidate {
        std::string path;
        bool required;
    };
    std::vector<Candidate> candidates{{SystemConfigFile(), false}};
    if (std::optional<std::string> user = UserConfigFile(layers.environment)) {
        candidates.push_back({std::move(*user), false});
    }
    if (extraFile) {
        candidates.push_back({*extraFile, true});
    }
    for (const Candidate& candidate : candidates) {
        FileRead read = ReadWholeFile(candidate.path, candidate.required);
        if (!read.contents && (candidate.required || !read.error.empty())) {
            LoadedSettings refused{DefaultSettings(), {}, {}};
            refused.error = read.error.empty()
                                ? "找不到配置文件 " + text::ShowControlBytes(candidate.path)
                                : std::move(read.error);
            return refused;
        }
        if (read.contents && candidate.required) {
            layers.commandLineFile = ConfigFile{candidate.path, std::move(*read.contents)};
        } else if (read.contents) {
            layers.files.push_back({candidate.path, std::move(*read.contents)});
        }
    }
    return LoadSettings(DefaultSettings(), layers);
}

}  // namespace verode
