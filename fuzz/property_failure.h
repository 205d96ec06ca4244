#pragma once

// How a fuzz target reports a property the input broke: libFuzzer keeps the
// input of any abort as a reproducer.

#include <cstdio>
#include <cstdlib>
#include <string>

namespace verode::fuzz {

[[noreturn]] inline void Fail(const char* what, const std::string& detail = {}) {
    std::fprintf(stderr, "property failed: %s %s\n", what, detail.c_str());
    std::abort();
}

}  // namespace verode::fuzz
