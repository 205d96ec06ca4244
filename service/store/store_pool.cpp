#include "store/store_pool.h"

#include "store/open_store.h"
#include "store/sqlite_store.h"

namespace verode::service {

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
    {
        const std::lock_guard lock(m_mutex);
        if (!m_idle.empty()) {
            auto store = std::move(m_idle.back());
            m_idle.pop_back();
            return Lease(*this, std::move(store));
        }
    }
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
