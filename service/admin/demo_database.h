#pragma once

// A ready database to try the tool against: UNIMARC records that the tool's
// own builder makes from field lines of a handful of Chinese books, the ten
// CNMARC sample records, and one account. The account's password is the
// published demo password unless another is given, so the demo belongs on
// 127.0.0.1 only.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "store/calendar_date.h"
#include "store/catalogue_store.h"
#include "store/password_hash.h"

namespace verode::service {

inline constexpr std::string_view kDemoAccountCode = "demo";
inline constexpr std::string_view kDemoAccountPassword = "demo1234";
inline constexpr std::string_view kDemoAccountNameUtf8 = "演示用户";
inline constexpr std::string_view kDemoAccountValidUntil = "2099-12-31";
inline constexpr std::int64_t kDemoAccountAllowance = 100;

// The database that allows no OPAC search, so that its misses answer NoNLC.
inline constexpr int kDemoNoOpacDatabase = 3;

// Which field-line file goes into which database.
struct DemoBook {
    std::string_view file;
    int database;
};
extern const std::vector<DemoBook> kDemoBooks;
inline constexpr std::string_view kDemoSampleRecordsFile = "cnmarc-samples.iso";
inline constexpr int kDemoSampleRecordsDatabase = 1;

struct DemoOptions {
    std::string agencyName;  // GBK, for 801 $b of the built records
    Clock clock;
    int hashCost = kDefaultHashCost;
    std::string password;  // GBK; empty for the published demo password
};

// Fills an initialised, empty store. Returns what was loaded, one line each,
// in UTF-8; throws StoreError when a piece of the demo cannot be loaded.
std::vector<std::string> FillDemoDatabase(CatalogueStore& store, const DemoOptions& options);

}  // namespace verode::service
