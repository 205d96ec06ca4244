#pragma once

// Where a store lives is one text, as --db takes it: "postgresql://…" (or
// "postgres://…") names a PostgreSQL database in libpq's URI form; anything
// else is the path of an SQLite file.

#include <memory>
#include <string>
#include <string_view>

#include "store/catalogue_store.h"

namespace verode::service {

bool IsServerLocation(std::string_view location);

// The location as it may be printed or logged: a password in a URI is
// replaced by "***".
std::string ShownLocation(std::string_view location);

// Throws StoreError when the store cannot be opened, or (Existing) holds no
// catalogue of a version this program reads. `busyTimeoutMs`: how long a
// statement waits for a lock another SQLite connection holds, or for a
// database server to answer.
std::unique_ptr<CatalogueStore> OpenCatalogueStore(const std::string& location,
                                                   CatalogueStore::OpenMode mode,
                                                   int busyTimeoutMs = 5000);

}  // namespace verode::service
