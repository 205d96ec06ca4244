/*
 * Lends catalogue connections to threads through Lease objects, and on SQLite sends the writes
 * made through Write and Transact to one separate connection. Acquire takes an idle connection or
 * opens another, and the lease's destructor gives it back. Transact queues its body, and one
 * waiting thread runs the whole queue through CommitTogether, which holds a Writer. Three mutexes
 * guard separate state: m_mutex the idle list, m_queueMutex the waiting bodies, m_writeMutex the
 * writer connection.
 */
#include "store/store_pool.h"

#include <algorithm>
#include <utility>

#include "store/open_store.h"
#include "store/sqlite_store.h"

namespace verode::service {

// The location test reads m_location, as the parameter has been moved from by then; this needs
// m_location declared before m_oneWriter.
StorePool::StorePool(std::string location, int busyTimeoutMs)
    : m_location(std::move(location)),
      m_busyTimeoutMs(busyTimeoutMs),
      m_oneWriter(!IsServerLocation(m_location)) {
    m_idle.push_back(
        OpenCatalogueStore(m_location, CatalogueStore::OpenMode::Existing, m_busyTimeoutMs));
    if (m_oneWriter) {
        m_checkpointer =
            std::make_unique<WalCheckpointer>(m_location, m_busyTimeoutMs, m_writeMutex);
    }
}

StorePool::Lease StorePool::Acquire() {
    while (true) {
        // Declared outside the locked block, so that the connection test, and the closing of a
        // dead connection, do not hold up other threads at m_mutex.
        std::unique_ptr<CatalogueStore> store;
        {
            const std::lock_guard lock(m_mutex);
            if (m_idle.empty()) {
                break;
            }
            store = std::move(m_idle.back());
            m_idle.pop_back();
        }
        // A connection the server has closed would fail the request that
        // took it, and it is known to be gone before anything was sent.
        if (store->StillConnected()) {
            return Lease(*this, std::move(store));
        }
    }
    // No idle connection is left. Nothing caps the number opened: five leases held at once mean
    // five connections, which then stay in the idle list.
    return Lease(
        *this, OpenCatalogueStore(m_location, CatalogueStore::OpenMode::Existing, m_busyTimeoutMs));
}

std::unique_ptr<CatalogueStore> StorePool::OpenWriter() const {
    auto writer = std::make_unique<SqliteStore>(m_location, CatalogueStore::OpenMode::Existing,
                                                m_busyTimeoutMs);
    writer->LeaveCheckpointsToOthers();
    return writer;
}

StorePool::Writer StorePool::Write(CatalogueStore& borrowed) {
    return Writer(*this, borrowed);
}

// Lives on the stack of the thread waiting in Transact, so the reference to the body and the
// queued pointer stay valid until done is set.
struct StorePool::QueuedBody {
    const TransactionBody& body;
    Durability durability;
    std::exception_ptr error;
    bool done = false;
};

void StorePool::Transact(CatalogueStore& borrowed, Durability durability,
                         const TransactionBody& body) {
    if (!m_oneWriter) {
        StoreTransaction transaction(borrowed, durability);
        body(borrowed, transaction);
        transaction.RollBackUnlessDone();
        return;
    }
    QueuedBody queued{body, durability, nullptr, false};
    std::unique_lock lock(m_queueMutex);
    m_queued.push_back(&queued);
    // The first to find no commit under way commits everything queued by
    // then, its own body included, while the next ones queue behind it.
    while (!queued.done) {
        if (m_committing) {
            m_committed.wait(lock);
            continue;
        }
        m_committing = true;
        // Emptying the queue under the lock puts each body in exactly one batch. If B, C and D
        // queue while A commits, the first of them to wake takes all three.
        const std::vector<QueuedBody*> batch = std::exchange(m_queued, {});
        lock.unlock();
        CommitTogether(batch, borrowed);
        lock.lock();
        // Set under m_queueMutex, which also makes the error visible to its owner. Once the lock
        // is released an owner may return and its QueuedBody is gone, so the batch must not be
        // touched after that.
        for (QueuedBody* done : batch) {
            done->done = true;
        }
        m_committing = false;
        m_committed.notify_all();
    }
    lock.unlock();
    if (queued.error) {
        std::rethrow_exception(queued.error);
    }
}

// Failures are stored in the bodies rather than thrown: an exception leaving here would keep
// m_committing set and the waiting threads blocked.
void StorePool::CommitTogether(const std::vector<QueuedBody*>& batch, CatalogueStore& borrowed) {
    try {
        Writer writer(*this, borrowed);
        CatalogueStore& store = *writer;
        // One Lasting body makes the shared commit Lasting for the Relaxed ones beside it too.
        const bool lasting = std::any_of(batch.begin(), batch.end(), [](const QueuedBody* queued) {
            return queued->durability == Durability::Lasting;
        });
        StoreTransaction shared(store, lasting ? Durability::Lasting : Durability::Relaxed);
        for (QueuedBody* queued : batch) {
            StoreTransaction own(store, StoreTransaction::Nested);
            try {
                queued->body(store, own);
            } catch (...) {
                queued->error = std::current_exception();
            }
            // Throws when the one body's writes cannot be told from the
            // others' any more: then none of them is kept.
            own.RollBackUnlessDone();
        }
        shared.Commit();
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        for (QueuedBody* queued : batch) {
            // A body that threw keeps its own exception; the others get the one that ended the
            // batch.
            if (!queued->error) {
                queued->error = error;
            }
        }
    }
}

std::size_t StorePool::QueuedTransactions() {
    const std::lock_guard lock(m_queueMutex);
    return m_queued.size();
}

StorePool::Writer::Writer(StorePool& pool, CatalogueStore& borrowed)
    : m_pool(pool), m_store(&borrowed), m_unwinding(std::uncaught_exceptions()) {
    if (!pool.m_oneWriter) {
        return;
    }
    m_lock = std::unique_lock(pool.m_writeMutex);
    if (!pool.m_writer) {
        pool.m_writer = pool.OpenWriter();
    }
    m_store = pool.m_writer.get();
}

StorePool::Writer::~Writer() {
    if (!m_lock) {
        return;
    }
    // Compared with the count at construction, not with zero, since a Writer may be made while
    // another exception is already unwinding. The lock is released only after this body, so no
    // other thread sees the connection being replaced.
    if (std::uncaught_exceptions() != m_unwinding) {
        m_pool.m_writer.reset();
    }
    m_pool.m_checkpointer->NoteWrite();
}

StorePool::Lease::~Lease() {
    // A connection given up on by an exception (a lost server, a transaction
    // left open) is closed rather than lent again.
    if (m_store && std::uncaught_exceptions() == m_unwinding) {
        const std::lock_guard lock(m_pool.m_mutex);
        m_pool.m_idle.push_back(std::move(m_store));
    }
}

}  // namespace verode::service
