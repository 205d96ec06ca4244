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

// Throws StoreError when the store cannot be opened, or (Existing) holds no
// catalogue of a version this program reads.
std::unique_ptr<CatalogueStore> OpenCatalogueStore(const std::string& location,
                                                   CatalogueStore::OpenMode mode,
                                                   int busyTimeoutMs = 5000);

}  // namespace verode::service
