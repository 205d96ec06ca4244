#pragma once

// The words of the catalogue service's conversation, for both ends of it: the
// tool writes its requests and reads the answers with them, the service reads
// the requests and writes the answers with them, so neither can drift from
// the other.

#include <string_view>

namespace verode::net::words {

// Where the requests go: "/VeRode.asp?" and a query.
inline constexpr std::string_view kServicePath = "/VeRode.asp";

// The keys of the query.
inline constexpr std::string_view kFunKey = "fun";
inline constexpr std::string_view kCodeKey = "code";
inline constexpr std::string_view kPasswordKey = "pass";
inline constexpr std::string_view kDatabaseKey = "db";
inline constexpr std::string_view kIsbnKey = "isbn";
inline constexpr std::string_view kTotalCountKey = "n1";
inline constexpr std::string_view kFoundCountKey = "n2";
inline constexpr std::string_view kRecordCountKey = "n3";

// The values of "fun": the four requests.
inline constexpr std::string_view kLoginFun = "login";
inline constexpr std::string_view kVerFun = "ver";
inline constexpr std::string_view kIsbnFun = "isbn";
inline constexpr std::string_view kFinishFun = "finish";

// Every answer the tool is meant to read starts with this marker.
inline constexpr std::string_view kSuccessMarker = "[OK]";

// Login answers after the marker; an accepted login is the allowance, the
// name and the validity date joined by kFieldSeparator.
inline constexpr std::string_view kNoSuchCode = "CODE";
inline constexpr std::string_view kWrongPassword = "PASS";
inline constexpr std::string_view kBarred = "NOT";
inline constexpr std::string_view kExpired = "END|";  // followed by the date the account ended
inline constexpr std::string_view kFieldSeparator = "|";

// Isbn answers after the marker; an empty payload means nothing held, search
// the OPAC, and anything else is records, each ended by kRecordEnd.
inline constexpr std::string_view kAllowanceSpent = "ZERO";
inline constexpr std::string_view kNoOpacSearch = "NoNLC";
inline constexpr char kRecordEnd = '\r';

}  // namespace verode::net::words
