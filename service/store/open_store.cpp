#include "store/open_store.h"

#include <algorithm>

#include "store/postgres_store.h"
#include "store/sqlite_store.h"

namespace verode::service {

bool IsServerLocation(std::string_view location) {
    return location.starts_with("postgresql://") || location.starts_with("postgres://");
}

std::string ShownLocation(std::string_view location) {
    if (!IsServerLocation(location)) {
        return std::string(location);
    }
    const size_t authority = location.find("//") + 2;
    const size_t end = std::min(location.find_first_of("/?#", authority), location.size());
    const size_t at = location.rfind('@', end);
    const size_t colon = location.find(':', authority);
    if (at == std::string_view::npos || at < authority || colon == std::string_view::npos ||
        colon > at) {
        return std::string(location);
    }
    return std::string(location.substr(0, colon + 1)) + "***" + std::string(location.substr(at));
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
