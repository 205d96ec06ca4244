/*
 * Tells a server URI from a file path by its prefix, and by that choice opens the matching store
 * or masks passwords for display. ShownLocation works on its own copy, first on the password
 * before the host, then on those in the query.
 */
#include "store/open_store.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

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
    constexpr std::string_view kHidden = "***";
    // libpq takes the password up to an "@" before the path, whatever it
    // holds ("?" and "#" included); up to the last such "@" hides the most.
    const size_t authority = shown.find("//") + 2;
    // npos is the largest size_t, so min turns a missing slash into the end of the text.
    const size_t path = std::min(shown.find('/', authority), shown.size());
    size_t at = shown.rfind('@', path);
    const size_t colon = shown.find(':', authority);
    // With no colon, npos < at is false, so a user name alone stays visible.
    if (at != std::string::npos && at >= authority && colon < at) {
        shown.replace(colon + 1, at - colon - 1, kHidden);
        at = colon + 1 + kHidden.size();
    } else {
        at = authority;
    }
    // And from a password parameter of the query.
    constexpr std::string_view kPassword = "password=";
    for (size_t start = shown.find('?', at); start != std::string::npos;
         start = shown.find('&', start)) {
        ++start;
        if (shown.compare(start, kPassword.size(), kPassword) == 0) {
            const size_t value = start + kPassword.size();
            const size_t end = std::min(shown.find('&', value), shown.size());
            // start stays at the parameter's name, so the search for the next "&" runs over the
            // shortened text and a repeated password is masked too.
            shown.replace(value, end - value, kHidden);
        }
    }
    return shown;
}

std::unique_ptr<CatalogueStore> OpenCatalogueStore(const std::string& location,
                                                   CatalogueStore::OpenMode mode,
                                                   int busyTimeoutMs) {
    if (IsServerLocation(location)) {
        return std::make_unique<PostgresStore>(location, mode,
                                               std::chrono::milliseconds(busyTimeoutMs));
    }
    // SQLite would say only "unable to open database file".
    if (std::error_code error; mode == CatalogueStore::OpenMode::Existing &&
                               !std::filesystem::exists(location, error) && !error) {
        // Thrown only when the file is known to be absent; if exists() itself fails, error is set
        // and the path goes on to SqliteStore.
        throw StoreError(location + ": no such file; create it with init (or demo)");
    }
    return std::make_unique<SqliteStore>(location, mode, busyTimeoutMs);
}

}  // namespace verode::service
