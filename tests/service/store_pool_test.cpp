// The SQLite pool's one writer, whose write-ahead log is copied back into the
// file on a thread of its own.

#include "store/store_pool.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "service_fixture.h"

namespace verode::service {
namespace {

using test::TestDatabase;

std::uintmax_t LogBytes(const std::string& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path + "-wal", error);
    return error ? 0 : size;
}

// The writer's commits leave the copy to the checkpointer. If it never made
// it, or never held the writers while it copied the last frames, the log
// could not start over and would hold a frame for every write.
TEST(StorePoolTest, WritesKeepTheLogShortAndAllReachTheFile) {
    TestDatabase db;
    constexpr int kThreads = 4;
    constexpr int kWritesEach = 5000;
    std::uintmax_t largestLog = 0;
    {
        StorePool pool(db.Path());
        std::atomic<int> failures = 0;
        std::atomic<bool> writing = true;
        std::thread watcher([&] {
            while (writing) {
                largestLog = std::max(largestLog, LogBytes(db.Path()));
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        std::vector<std::thread> writers;
        for (int t = 0; t < kThreads; ++t) {
            writers.emplace_back([&, t] {
                auto lease = pool.Acquire();
                const std::string address = "10.0.0." + std::to_string(t);
                for (int i = 0; i < kWritesEach; ++i) {
                    auto writer = pool.Write(*lease);
                    if (!writer->ConsumeAnonymous(address, "2027-01-01", 1 << 30)) {
                        ++failures;
                    }
                }
            });
        }
        for (std::thread& w : writers) {
            w.join();
        }
        writing = false;
        watcher.join();
        EXPECT_EQ(failures, 0);
    }
    // A frame is a page and its header; every write adds at least one. How
    // far the log grows between two copies depends on the machine's speed;
    // that it starts over at all keeps it well under one frame a write.
    const std::uintmax_t frame = 4096 + 24;
    EXPECT_LT(largestLog, frame * kThreads * kWritesEach / 2)
        << "the log grew to " << largestLog / frame << " frames for " << kThreads * kWritesEach
        << " writes";

    auto store = db.Open();
    for (int t = 0; t < kThreads; ++t) {
        EXPECT_EQ(store->AnonymousUsed("10.0.0." + std::to_string(t), "2027-01-01"), kWritesEach);
    }
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open_v2(db.Path().c_str(), &raw, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* check = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(raw, "PRAGMA integrity_check", -1, &check, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(check), SQLITE_ROW);
    EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(check, 0)), "ok");
    sqlite3_finalize(check);
    sqlite3_close(raw);
}

}  // namespace
}  // namespace verode::service
