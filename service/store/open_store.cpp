#include "store/open_store.h"

#include "store/postgres_store.h"
#include "store/sqlite_store.h"

namespace verode::service {

bool IsServerLocation(std::string_view location) {
    return location.starts_with("postgresql://") || location.starts_with("postgres://");
}

std::unique_ptr<CatalogueStore> OpenCatalogueStore(const std::string& location,
                                                   CatalogueStore::OpenMode mode,
                                                   int busyTimeoutMs) {
    if (IsServerLocation(location)) {
        return std::make_unique<PostgresStore>(location, mode);
    }
    return std::make_unique<SqliteStore>(location, mode, busyTimeoutMs);
}

}  // namespace verode::service
