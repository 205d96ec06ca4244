/*
 * Carries the state of one command run: a Command borrows its environment and arguments by
 * reference, so both must outlive it. Its helpers take an input from the arguments first, then the
 * environment where that applies, and Usage and Fail write to env.err and hand back the exit
 * status, so a command can end with a single return. HashCost reports nothing itself; its caller
 * supplies the message.
 */
#pragma once

// What every administration command works with: its parsed arguments, its
// environment, and the helpers the commands share.

#include <concepts>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "admin/account_fields.h"
#include "admin/service_commands.h"
#include "store/calendar_date.h"
#include "store/catalogue_store.h"
#include "store/open_store.h"
#include "store/password_hash.h"
#include "store/timestamp.h"
#include "text/byte_string.h"

namespace verode::service {

inline constexpr int kDone = 0;
inline constexpr int kFailed = 1;
inline constexpr int kUsage = 2;

struct ParsedArgs {
    std::vector<std::string> positional;
    std::map<std::string, std::string> values;
    std::set<std::string> flags;

    // True for a bare flag as well as for an option with a value, while Value finds only the
    // latter.
    bool Has(const std::string& name) const {
        return values.count(name) != 0 || flags.count(name) != 0;
    }
    const std::string* Value(const std::string& name) const {
        const auto it = values.find(name);
        return it == values.end() ? nullptr : &it->second;
    }
};

// A whole number in [low, high], written plainly.
inline std::optional<std::int64_t> ParseWhole(const std::string* text, std::int64_t low,
                                              std::int64_t high) {
    // Accepting null lets callers pass the result of Value directly: a missing option and an empty
    // one both give nothing. A leading blank is refused before parseInt sees the text.
    if (text == nullptr || text->empty() || text->front() == ' ') {
        return std::nullopt;
    }
    const auto value = text::parseInt(*text);
    // Both bounds are included: with 1 to 11, "11" passes and "12" gives nothing.
    if (!value || *value < low || *value > high) {
        return std::nullopt;
    }
    return *value;
}

// "1 record", "2 records": how the commands count records for people.
template <std::integral Count>
std::string RecordCount(Count count) {
    return std::to_string(count) + (count == 1 ? " record" : " records");
}

// What one command run works with, and the helpers its parts share.
struct Command {
    CommandEnvironment& env;
    const ParsedArgs& args;

    std::string DatabaseFile() const {
        if (const std::string* db = args.Value("db")) {
            return *db;
        }
        // An unset getEnv and a variable set to an empty text both fall through to the default
        // file.
        if (auto fromEnv = env.getEnv ? env.getEnv(kDatabaseFileVariable) : std::nullopt;
            fromEnv && !fromEnv->empty()) {
            return *fromEnv;
        }
        return std::string(kDefaultDatabaseFile);
    }

    int Usage(std::string_view message, std::string_view help) const {
        env.err << "verode-service: " << message << "\n\n" << help;
        return kUsage;
    }

    int Fail(std::string_view message) const {
        env.err << "verode-service: " << message << "\n";
        return kFailed;
    }

    std::optional<int> HashCost() const {
        // Has is asked rather than Value, so that --hash-cost without a number is an error and not
        // the default.
        if (!args.Has("hash-cost")) {
            return kDefaultHashCost;
        }
        const auto cost = ParseWhole(args.Value("hash-cost"), 1, 11);
        return cost ? std::optional<int>(static_cast<int>(*cost)) : std::nullopt;
    }

    // The new password in GBK, or nothing after telling why.
    std::optional<std::string> NewPassword() const {
        std::optional<std::string> typed =
            env.getEnv ? env.getEnv(kPasswordVariable) : std::nullopt;
        // Only an absent variable leads to the prompt; one set to an empty text goes on to
        // CheckPassword as it is.
        if (!typed && env.readNewPassword) {
            typed = env.readNewPassword();
        }
        if (!typed) {
            Fail("no password given: set $VERODE_SERVICE_PASSWORD, or type it twice when asked");
            return std::nullopt;
        }
        FieldCheck check = CheckPassword(*typed);
        if (!check) {
            // The status from Fail is dropped here, so the caller must end the run itself, without
            // a second message.
            Fail(check.error);
            return std::nullopt;
        }
        return check.gbk;
    }

    std::string Today() const { return DateText(env.clock()); }
    std::string Now() const { return TimestampText(env.clock()); }
};

inline std::unique_ptr<CatalogueStore> OpenExisting(const std::string& file) {
    return OpenCatalogueStore(file, CatalogueStore::OpenMode::Existing);
}

}  // namespace verode::service
