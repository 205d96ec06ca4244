#pragma once

#include <optional>
#include <string>
#include <vector>

namespace verode::batch {

// What the batch program was asked to do. Texts are as typed (UTF-8).
struct BatchOptions {
    std::string isbnList;
    bool iso = false;
    bool skipRepeats = true;
    bool checkDigit = false;
    int database = 0;
    std::string userCode;
    std::optional<std::string> serviceHost;
    std::optional<std::string> opacHost;
    std::optional<int> failurePauseMs;
    std::optional<std::string> also;          // "iso2709,utf8,marcxml", checked when mapped
    std::optional<std::string> listEncoding;  // "auto", "gbk", "utf-8", "utf-16"
    bool help = false;
};

struct ParsedOptions {
    std::optional<BatchOptions> options;
    std::string error;  // why the arguments were refused
};

ParsedOptions ParseBatchOptions(const std::vector<std::string>& arguments);

extern const char* const kBatchUsage;

}  // namespace verode::batch
