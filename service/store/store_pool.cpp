#include "store/store_pool.h"

#include "store/open_store.h"

namespace verode::service {

StorePool::StorePool(std::string location, int busyTimeoutMs)
    : m_location(std::move(location)),
      m_busyTimeoutMs(busyTimeoutMs),
      m_oneWriter(!IsServerLocation(m_location)) {
    m_idle.push_back(
        OpenCatalogueStore(m_location, CatalogueStore::OpenMode::Existing, m_busyTimeoutMs));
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

std::unique_lock<std::mutex> StorePool::WriteLock() {
    return m_oneWriter ? std::unique_lock(m_writeMutex) : std::unique_lock<std::mutex>();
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
