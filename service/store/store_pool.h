#pragma once

// Connections for the server's threads: a request borrows one and gives it
// back, so each connection serves one thread at a time.

#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "store/catalogue_store.h"
#include "store/wal_checkpointer.h"

namespace verode::service {

class StorePool {
public:
    // Opens one connection at once, so that a missing or foreign store is
    // reported before the server starts.
    explicit StorePool(std::string location, int busyTimeoutMs = 5000);

    class Lease {
    public:
        Lease(StorePool& pool, std::unique_ptr<CatalogueStore> store)
            : m_pool(pool), m_store(std::move(store)), m_unwinding(std::uncaught_exceptions()) {}
        ~Lease();
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        CatalogueStore* operator->() { return m_store.get(); }
        CatalogueStore& operator*() { return *m_store; }

    private:
        StorePool& m_pool;
        std::unique_ptr<CatalogueStore> m_store;
        int m_unwinding;
    };

    Lease Acquire();

    // Where a write goes, and the lock it holds while it does. SQLite lets
    // one connection of a file write at a time, and a connection that finds
    // the file locked sleeps in its busy handler for milliseconds: this
    // process's writes queue on a mutex instead and all go through one
    // connection of their own, whose page cache no other writer of the
    // process outdates, so that the lock is held for the writing alone. A
    // database server orders concurrent writes itself: they go through the
    // borrowed connection, unlocked.
    class Writer {
    public:
        Writer(StorePool& pool, CatalogueStore& borrowed);
        ~Writer();
        Writer(const Writer&) = delete;
        Writer& operator=(const Writer&) = delete;
        CatalogueStore* operator->() { return m_store; }
        CatalogueStore& operator*() { return *m_store; }

    private:
        StorePool& m_pool;
        std::unique_lock<std::mutex> m_lock;
        CatalogueStore* m_store;
        int m_unwinding;
    };

    // `borrowed` is the caller's lease, used where no writer of its own is
    // needed.
    Writer Write(CatalogueStore& borrowed);

    // Runs `body` in a transaction that holds the write lock from its start
    // and returns once it is committed or rolled back; the body ends it
    // through the StoreTransaction it is given, and what it has not
    // committed when it returns or throws is undone. What the body throws
    // reaches the caller.
    //
    // On SQLite, bodies that arrive while another commit is under way wait
    // for it and then run one after another in one transaction of the one
    // writer, each in a nested transaction of its own, with one commit for
    // them all: each still sees what the ones before it wrote, and a commit
    // per answer (file locks and a log write) no longer limits how many
    // answers a second the file allows. None returns before that commit,
    // and if it fails, every body of it fails with it. On a database server
    // the body runs in a transaction of its own on `borrowed`. A body writes
    // only through the store it is given: the write lock is held already.
    using TransactionBody = std::function<void(CatalogueStore&, StoreTransaction&)>;
    void Transact(CatalogueStore& borrowed, Durability durability, const TransactionBody& body);
    // Bodies waiting for the commit under way; for tests and diagnostics.
    std::size_t QueuedTransactions();

private:
    struct QueuedBody;

    std::unique_ptr<CatalogueStore> OpenWriter() const;
    void CommitTogether(const std::vector<QueuedBody*>& batch, CatalogueStore& borrowed);

    std::string m_location;
    int m_busyTimeoutMs;
    bool m_oneWriter;
    std::mutex m_mutex;
    std::mutex m_writeMutex;
    // The one writer's connection; opened on first use, and again after an
    // exception left it in doubt.
    std::unique_ptr<CatalogueStore> m_writer;
    // Copies the writer's log back into the file, off the answers' path.
    std::unique_ptr<WalCheckpointer> m_checkpointer;
    std::vector<std::unique_ptr<CatalogueStore>> m_idle;

    // Bodies for the next shared commit, and whether a thread is committing
    // now; under m_queueMutex.
    std::mutex m_queueMutex;
    std::condition_variable m_committed;
    std::vector<QueuedBody*> m_queued;
    bool m_committing = false;
};

}  // namespace verode::service
