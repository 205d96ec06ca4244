#pragma once

// Waiting in a test for what another thread or process does: polled, with a
// limit wide enough for a loaded machine, so that a fault fails the test
// instead of hanging it.

#include <chrono>
#include <functional>
#include <thread>

namespace verode::test {

// Whether `condition` came to hold within `limit`; it is asked every 5 ms.
inline bool WaitFor(const std::function<bool()>& condition,
                    std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace verode::test
