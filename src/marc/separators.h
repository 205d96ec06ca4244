/*
 * Bytes that separate subfields, fields and records in MARC data.
 */
#pragma once

namespace verode::marc {

inline constexpr char kSubfieldDelimiter = '\x1F';
inline constexpr char kFieldTerminator = '\x1E';
inline constexpr char kRecordTerminator = '\x1D';

}  // namespace verode::marc
