/*
 * Carries the user's soft and hard limits for open files and stack across a restart of the tool,
 * so that a launched program can be given them back. load() has to run first: until it has filled
 * `userLimits`, saveForRestart() writes nothing and restore() reports success without changing a
 * limit.
 */
#include "QLUserLimits.h"

#include <errno.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace Quellora {

namespace {

// Only the tool itself sets it, just before it executes itself again.
constexpr char kVariable[] = "QL_VESKSCRIPT_USER_LIMITS";
constexpr int kResources[] = {RLIMIT_NOFILE, RLIMIT_STACK};

struct rlimit userLimits[2];
bool known = false;

// Four decimal numbers: the soft and hard limit of each resource in turn.
bool parse(const char* text) {
    // Filled apart from `userLimits`, so that refused text leaves those untouched.
    struct rlimit parsed[2];
    const char* at = text;
    for (struct rlimit& limit : parsed) {
        for (rlim_t* value : {&limit.rlim_cur, &limit.rlim_max}) {
            char* end = nullptr;
            errno = 0;
            const unsigned long long number = std::strtoull(at, &end, 10);
            if (end == at || errno != 0 || (*end != ' ' && *end != '\0')) return false;
            *value = static_cast<rlim_t>(number);
            at = *end == ' ' ? end + 1 : end;
        }
    }
    if (*at != '\0') return false;
    userLimits[0] = parsed[0];
    userLimits[1] = parsed[1];
    return true;
}

}  // namespace

// The result tells whether the variable was present, even if its text was refused and the current
// limits were read instead.
bool QLUserLimits::load() {
    const char* saved = std::getenv(kVariable);
    const bool restarted = saved != nullptr;
    known = restarted && parse(saved);
    if (restarted) ::unsetenv(kVariable);
    if (!known) {
        known = true;
        for (int i = 0; i < 2; ++i) known = known && ::getrlimit(kResources[i], &userLimits[i]) == 0;
    }
    return restarted;
}

void QLUserLimits::saveForRestart() {
    if (!known) return;
    std::string text;
    for (const struct rlimit& limit : userLimits)
        text += std::to_string(limit.rlim_cur) + " " + std::to_string(limit.rlim_max) + " ";
    // Drops the space after the last number.
    text.pop_back();
    ::setenv(kVariable, text.c_str(), 1);
}

// On failure errno is still setrlimit()'s, which exec reports.
bool QLUserLimits::restore() {
    if (!known) return true;
    for (int i = 0; i < 2; ++i)
        if (::setrlimit(kResources[i], &userLimits[i]) != 0) return false;
    return true;
}

}  // namespace Quellora
