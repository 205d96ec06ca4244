#pragma once

#include <optional>
#include <string>
#include <vector>

#include "settings/settings_loader.h"

namespace verode::batch {

// What the batch program was asked to do. Texts are as typed (UTF-8); the
// values that override settings stay text until the settings loader checks
// them, so a flag is refused with the same words as a file or a variable.
struct BatchOptions {
    std::string isbnList;
    bool iso = false;
    bool skipRepeats = true;
    bool checkDigit = false;
    int database = 0;
    std::string userCode;
    std::optional<std::string> serviceHost;
    std::optional<std::string> opacHost;
    std::optional<std::string> failurePauseMs;
    std::optional<std::string> agency;
    std::optional<std::string> maxHitPages;
    std::optional<std::string> also;
    std::optional<std::string> listEncoding;
    std::optional<std::string> caFile;
    std::vector<std::string> sourceUrls;    // --source, repeatable, in order
    std::optional<std::string> configFile;  // read after the user's own file
    bool showConfig = false;
    bool help = false;
};

struct ParsedOptions {
    std::optional<BatchOptions> options;
    std::string error;  // why the arguments were refused (UTF-8)
};

// GNU style: "--name value" and "--name=value" alike, options before or after
// the list, "--" ends the options.
ParsedOptions ParseBatchOptions(const std::vector<std::string>& arguments);

// The flags that override settings, as the settings loader takes them.
std::vector<SettingValue> SettingFlags(const BatchOptions& options);

extern const char* const kBatchUsage;

}  // namespace verode::batch
