// Waiting in tests for something another thread or the host's main loop brings about.
#pragma once

#include <chrono>

namespace testsupport {

// Runs `step` until `done` holds, for at most `timeout`; whether `done` came to hold.
template <typename Done, typename Step> bool waitUntil(Done done, Step step, std::chrono::milliseconds timeout)
{
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        step();
    }
    return true;
}

} // namespace testsupport
