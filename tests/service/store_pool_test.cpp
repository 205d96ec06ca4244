// The pool's writes: on SQLite one writer, whose write-ahead log is copied
// back into the file on a thread of its own, and answers' transactions that
// arrive together committed together.

#include "store/store_pool.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "admin/record_import.h"
#include "postgres_server.h"
#include "service_fixture.h"
#include "store/open_store.h"
#include "store/pg_connection.h"
#include "store/store_error.h"

namespace verode::service {
namespace {

using test::StoreKind;
using test::TestDatabase;

constexpr std::string_view kToday = "2027-06-15";

std::uintmax_t LogBytes(const std::string& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path + "-wal", error);
    return error ? 0 : size;
}

// The writer's commits leave the copy to the checkpointer. If it never made
// it, or never held the writers while it copied the last frames, the log
// could not start over and would hold a frame for every write.
// A database server that takes the connection and then says nothing (hung,
// or an address that is no database server) fails the opening within the
// wait limit instead of holding the caller for good.
TEST(StorePoolTest, AServerThatNeverAnswersFailsTheConnectionInTime) {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 8), 0);  // connections wait in its queue, unanswered
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string uri =
        "postgresql://nobody@127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/catalogue";
    const auto started = std::chrono::steady_clock::now();
    auto opening = std::async(std::launch::async, [&] {
        try {
            OpenCatalogueStore(uri, CatalogueStore::OpenMode::Existing, 1000);
            return std::string("opened");
        } catch (const StoreError& error) {
            return std::string(error.what());
        }
    });
    const bool ended = opening.wait_for(std::chrono::seconds(6)) == std::future_status::ready;
    ::close(listener);  // ends a wait that did not
    const std::string outcome = opening.get();
    EXPECT_TRUE(ended) << "still connecting after 6 s";
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(6));
    EXPECT_NE(outcome.find("cannot connect"), std::string::npos) << outcome;
}

// Holds an advisory transaction lock in a connection of its own for 1.5 s, as
// another instance or command would; the future ends when it is released.
std::future<void> HoldLockElsewhere(const std::string& uri, const std::string& lock) {
    auto other = std::make_shared<PgConnection>(uri);
    other->Execute("BEGIN");
    other->Execute(lock);
    return std::async(std::launch::async, [other] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        other->Execute("COMMIT");
    });
}

// Schema work takes as long as it takes: creating the catalogue waits for
// another instance that holds the schema lock past the limit that answers
// wait for the server.
TEST(StorePoolTest, CreatingTheCatalogueWaitsForAnotherInstancePastTheWaitLimit) {
    test::PostgresServer* server = test::PostgresServer::Shared();
    if (server == nullptr) {
        GTEST_SKIP() << test::PostgresServer::Unavailable();
    }
    const std::string uri = server->NewDatabase();
    // The lock every instance takes around schema work.
    auto release = HoldLockElsewhere(uri, "SELECT pg_advisory_xact_lock(20140715)");
    const auto store = OpenCatalogueStore(uri, CatalogueStore::OpenMode::Create, 300);
    bool created = false;
    EXPECT_NO_THROW(created = store->Initialise());
    EXPECT_TRUE(created);
    release.get();
}

// An import waits for another holding the lock of the records it changes,
// however long that one takes: it is no server that fails to answer.
TEST(StorePoolTest, AnImportWaitsForAnotherPastTheWaitLimit) {
    test::PostgresServer* server = test::PostgresServer::Shared();
    if (server == nullptr) {
        GTEST_SKIP() << test::PostgresServer::Unavailable();
    }
    const std::string uri = server->NewDatabase();
    OpenCatalogueStore(uri, CatalogueStore::OpenMode::Create)->Initialise();
    // The lock of database 1's records.
    auto release = HoldLockElsewhere(uri, "SELECT pg_advisory_xact_lock(20140716, 1)");
    const auto store = OpenCatalogueStore(uri, CatalogueStore::OpenMode::Existing, 300);
    ImportReport report;
    EXPECT_NO_THROW(report = ImportRecords(*store, 1, test::BuildRecord("978-7-5366-9293-0", "A"),
                                           "2027-01-01T00:00:00+00:00"));
    EXPECT_EQ(report.imported, 1u);
    release.get();
}

TEST(StorePoolTest, WritesKeepTheLogShortAndAllReachTheFile) {
    TestDatabase db;
    constexpr int kThreads = 4;
    constexpr int kWritesEach = 10000;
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

using TransactTest = test::EveryStoreTest;

// Runs the bodies while a commit is held open, then lets it go; how each
// body ended: its error, or "". With `queues`, each waits to be queued before
// the next starts, so that they share the next commit in this order; a
// database server runs them at once instead.
std::vector<std::string> RunQueuedTogether(StorePool& pool,
                                           const std::vector<StorePool::TransactionBody>& bodies,
                                           bool queues = true) {
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> blocking = false;
    std::thread blocker([&] {
        auto lease = pool.Acquire();
        pool.Transact(*lease, Durability::Relaxed, [&](CatalogueStore&, StoreTransaction& t) {
            blocking = true;
            released.wait();
            t.Commit();
        });
    });
    const auto waitFor = [](auto done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!done() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    };
    waitFor([&] { return blocking.load(); });
    std::vector<std::string> errors(bodies.size());
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        threads.emplace_back([&, i] {
            auto lease = pool.Acquire();
            try {
                pool.Transact(*lease, Durability::Relaxed, bodies[i]);
            } catch (const std::exception& e) {
                errors[i] = e.what();
            }
        });
        if (queues) {
            waitFor([&] { return pool.QueuedTransactions() == i + 1; });
        }
    }
    release.set_value();
    for (std::thread& thread : threads) {
        thread.join();
    }
    blocker.join();
    return errors;
}

// A failure that takes the shared transaction with it (as SQLite does on a
// full disk) also undoes what the bodies before it spent: each of them must
// fail, not answer as if its unit were taken, and no body may run on after
// it outside a transaction.
TEST(SharedCommitTest, AFailureThatEndsTheSharedTransactionFailsEveryBodyInIt) {
    TestDatabase db;
    db.AddAccount("three", "pw", "", "2027-12-31", 3);
    StorePool pool(db.Path());
    const AnswerCharge charge{"three", "", kToday, 0};
    const auto spend = [&](CatalogueStore&, StoreTransaction& t) { t.ChargeAndCommit(charge); };
    const std::vector<std::string> errors =
        RunQueuedTogether(pool, {spend,
                                 [&](CatalogueStore& store, StoreTransaction&) {
                                     store.Charge(charge);
                                     store.Rollback();
                                     throw std::runtime_error("the transaction is gone");
                                 },
                                 spend});
    EXPECT_NE(errors[0], "");
    EXPECT_EQ(errors[1], "the transaction is gone");
    EXPECT_NE(errors[2], "");
    EXPECT_EQ(db.Open()->FindAccount("three").value().allowance, 3);

    // The writer is opened afresh and serves on.
    auto lease = pool.Acquire();
    bool charged = false;
    pool.Transact(*lease, Durability::Relaxed, [&](CatalogueStore&, StoreTransaction& t) {
        charged = t.ChargeAndCommit(charge);
    });
    EXPECT_TRUE(charged);
    EXPECT_EQ(db.Open()->FindAccount("three").value().allowance, 2);
}

// Three answers queue behind a commit under way and, on SQLite, share the
// next: the second spends the account's last unit and then fails, so its
// spend must be undone before the third runs in the same transaction, and
// only the second may hear of the failure.
TEST_P(TransactTest, BodiesThatShareACommitKeepOrUndoOnlyTheirOwnWrites) {
    m_db.AddAccount("two", "pw", "", "2027-12-31", 2);
    StorePool pool(m_db.Path());
    const AnswerCharge charge{"two", "", kToday, 0};
    bool charged[2] = {false, false};
    const std::vector<std::string> errors = RunQueuedTogether(
        pool,
        {[&](CatalogueStore&, StoreTransaction& t) { charged[0] = t.ChargeAndCommit(charge); },
         [&](CatalogueStore& store, StoreTransaction&) {
             store.Charge(charge);
             throw std::runtime_error("the second fails");
         },
         [&](CatalogueStore&, StoreTransaction& t) { charged[1] = t.ChargeAndCommit(charge); }},
        GetParam() == StoreKind::Sqlite);
    EXPECT_EQ(errors, (std::vector<std::string>{"", "the second fails", ""}));
    EXPECT_TRUE(charged[0]);
    EXPECT_TRUE(charged[1]);
    EXPECT_EQ(m_db.Open()->FindAccount("two").value().allowance, 0);
}

// Many threads spending the last units at once: the shared commits must hand
// every body exactly one result, neither losing one nor letting a unit be
// spent twice.
TEST_P(TransactTest, ThreadsSpendingTheLastUnitsGetExactlyThem) {
    constexpr int kUnits = 300;
    constexpr int kThreads = 8;
    constexpr int kTriesEach = 50;
    m_db.AddAccount("some", "pw", "", "2027-12-31", kUnits);
    StorePool pool(m_db.Path());
    std::atomic<int> charged = 0;
    std::atomic<int> failed = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            auto lease = pool.Acquire();
            for (int i = 0; i < kTriesEach; ++i) {
                try {
                    pool.Transact(
                        *lease, Durability::Relaxed,
                        [&](CatalogueStore&, StoreTransaction& transaction) {
                            if (transaction.ChargeAndCommit(AnswerCharge{"some", "", kToday, 0})) {
                                ++charged;
                            }
                        });
                } catch (const StoreError&) {
                    ++failed;
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(failed, 0);
    EXPECT_EQ(charged, kUnits);
    EXPECT_EQ(m_db.Open()->FindAccount("some").value().allowance, 0);
}

INSTANTIATE_TEST_SUITE_P(Stores, TransactTest,
                         ::testing::Values(StoreKind::Sqlite, StoreKind::Postgres),
                         [](const auto& info) { return test::StoreKindName(info.param); });

}  // namespace
}  // namespace verode::service
