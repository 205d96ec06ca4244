#pragma once

// Serving: serve, the HTTP server in front of the store until a stop
// signal.

#include <string>
#include <string_view>

#include "admin/command_context.h"

namespace verode::service {

extern const std::string_view kServeHelp;

int RunServe(Command& c);

// What to tell an administrator who serves plain HTTP where the network
// carries it: the tool sends its password in every request. Empty for a
// loopback address, with TLS, or behind a proxy (which may hold the TLS).
std::string PlainHttpWarning(std::string_view bind, bool tls, bool behindProxy);

// What to tell an administrator whose SQLite file others than its owner may
// read or write: it holds the accounts and their password hashes. Empty for
// a file of its owner only, and for a PostgreSQL store.
std::string DatabaseModeWarning(const std::string& location);

}  // namespace verode::service
