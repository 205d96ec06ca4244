#include "store/open_store.h"

#include <algorithm>

#include "store/postgres_store.h"
#include "store/sqlite_store.h"

namespace verode::service {

bool IsServerLocation(std::string_view location) {
    return location.starts_with("postgresql://") || location.starts_with("postgres://");
}

std::string ShownLocation(std::string_view location) {
    std::string shown(location);
    if (!IsServerLocation(location)) {
        return shown;
    }
    // libpq takes the password up to an "@" before the path, whatever it
    // holds ("?" and "#" included); up to the last such "@" hides the most.
    const size_t authority = shown.find("//") + 2;
    const size_t path = std::min(shown.find('/', authority), shown.size());
    const size_t at = shown.rfind('@', path);
    const size_t colon = shown.find(':', authority);
    size_t query = authority;
    if (at != std::string::npos && at >= authority && colon < at) {
        shown.replace(colon + 1, at - colon - 1, "***");
        query = colon + 4;
    }
    // And from a password parameter of the query.
    query = shown.find('?', query);
    for (size_t start = query; start != std::string::npos && start < shown.size();) {
        ++start;
        const size_t end = std::min(shown.find('&', start), shown.size());
        if (shown.compare(start, 9, "password=") == 0 && start + 9 <= end) {
            shown.replace(start + 9, end - start - 9, "***");
            start = shown.find('&', start + 9);
        } else {
            start = end < shown.size() ? end : std::string::npos;
        }
    }
    return shown;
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
