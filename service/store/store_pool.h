#pragma once

// Connections for the server's threads: a request borrows one and gives it
// back, so each connection serves one thread at a time.

#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "store/catalogue_store.h"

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

    // SQLite lets one connection of a file write at a time, and a connection
    // that finds the file locked sleeps in its busy handler for milliseconds;
    // queueing this process's writes on a mutex instead keeps them in step.
    // A database server orders concurrent writes itself: no lock then.
    std::unique_lock<std::mutex> WriteLock();

private:
    std::string m_location;
    int m_busyTimeoutMs;
    bool m_oneWriter;
    std::mutex m_mutex;
    std::mutex m_writeMutex;
    std::vector<std::unique_ptr<CatalogueStore>> m_idle;
};

}  // namespace verode::service
