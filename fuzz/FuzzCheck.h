// The check a fuzz target makes of what it read or decoded: a broken promise
// names the target's subject, what failed and the condition, then aborts, so
// the fuzzer keeps the input as a crash. A target defines `kCheckSubject`
// before its first CHECK.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace qlfuzz {

[[noreturn]] inline void checkFailed(const char* subject, const char* what, const char* condition) {
    std::fprintf(stderr, "%s: %s (%s)\n", subject, what, condition);
    std::abort();
}

}  // namespace qlfuzz

#define CHECK(condition, what)                                                    \
    do {                                                                          \
        if (!(condition)) ::qlfuzz::checkFailed(kCheckSubject, what, #condition); \
    } while (0)
