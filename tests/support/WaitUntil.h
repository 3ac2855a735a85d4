// Waiting on a condition in tests: polled with a short step up to a generous
// bound, never a fixed sleep.
#ifndef QLTESTS_WAITUNTIL_H
#define QLTESTS_WAITUNTIL_H

#include <chrono>
#include <functional>
#include <thread>

namespace qltest {

// Polls the condition every 10 ms until it holds or the time is up; answers
// whether it held.
inline bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (condition()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

}  // namespace qltest

#endif
