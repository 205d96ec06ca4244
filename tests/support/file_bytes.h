#pragma once

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>

namespace verode::test {

// A file's bytes, exactly as stored; empty when it cannot be read, so that a
// file a program should have written and did not compares as empty.
std::string FileBytes(const std::filesystem::path& path);

// A file of tests/fixtures, named relative to it ("marc/sample.mrc"). Throws
// std::runtime_error when it is missing: a test without its data must fail,
// not compare against nothing.
std::string FixtureBytes(std::string_view relativePath);

// Everything written to `file` so far, read from its start: the output of a
// run that wrote to a std::tmpfile. Leaves the position at the end.
std::string WrittenBytes(std::FILE* file);

}  // namespace verode::test
