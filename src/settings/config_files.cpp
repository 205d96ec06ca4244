#include "settings/config_files.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "verode/build_settings.h"

namespace verode {

namespace {

constexpr const char* kUserConfigTail = "/verode/verode.conf";

struct FileRead {
    std::optional<std::string> contents;  // nothing: the file does not exist
    std::string error;
};

FileRead ReadWholeFile(const std::string& path) {
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                               &std::fclose);
    if (!file) {
        if (errno == ENOENT) {
            return {};
        }
        return {std::nullopt, "无法读取配置文件 " + path + "：" + std::strerror(errno)};
    }
    std::string contents;
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
        contents.append(buffer, n);
    }
    if (std::ferror(file.get())) {
        return {std::nullopt, "无法读取配置文件 " + path + "：" + std::strerror(errno)};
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
        FileRead read = ReadWholeFile(candidate.path);
        if (!read.contents && (candidate.required || !read.error.empty())) {
            LoadedSettings refused{DefaultSettings(), {}, {}};
            refused.error =
                read.error.empty() ? "找不到配置文件 " + candidate.path : std::move(read.error);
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
