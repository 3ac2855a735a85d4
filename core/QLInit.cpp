/*
 * Adjusts process settings: it raises the soft limits on open files and stack size, and falls back
 * to LANG=C when the environment's locale cannot be built. Each limit function reads the current
 * limit, sets a new one and reads it again just for the debug report. Their result tells whether a
 * limit was raised, so false covers both a failure and nothing to do.
 */
#include "QLCore/QLInit.h"

#include <sys/resource.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <locale>
#include <sstream>
#include <string>

#include "QLCore/QLLogging.h"

namespace Quellora {

namespace {

std::string limitText(rlim_t value) {
    if (value == RLIM_INFINITY) return "'unlimited'";
    return std::to_string(static_cast<unsigned long long>(value));
}

// "<name> increased from <before> to <after>", or "<name> unchanged from <before>".
std::string limitReport(const char* name, rlim_t before, rlim_t after) {
    std::string text = name;
    text += before == after ? " unchanged from " : " increased from ";
    text += limitText(before);
    if (before != after) text += " to " + limitText(after);
    return text;
}

// Sets the soft and hard limits together. Going above the present hard limit needs privilege, so
// an ordinary process can fail here.
bool setBoth(int resource, rlim_t value) {
    struct rlimit limit;
    limit.rlim_cur = value;
    limit.rlim_max = value;
    return ::setrlimit(resource, &limit) == 0;
}

}  // namespace

bool FixOpenFileLimit() {
    struct rlimit before;
    if (::getrlimit(RLIMIT_NOFILE, &before) != 0) {
        // errno is saved at once because building the log message may change it.
        const int err = errno;
        QL_LOG_ERROR("getrlimit() of RLIMIT_NOFILE failed - " << std::strerror(err));
        return false;
    }
    // With soft 1024 and hard 4096 the raise goes ahead; with both at 4096 there is no room left.
    if (before.rlim_cur >= before.rlim_max) return false;
    if (!setBoth(RLIMIT_NOFILE, before.rlim_max)) {
        const int err = errno;
        QL_LOG_WARNING("failed to increase max open files to " << static_cast<unsigned long long>(before.rlim_max)
                                                               << " - " << std::strerror(err));
        return false;
    }
    struct rlimit after;
    // The raise has already succeeded, so failing to read it back costs only the report.
    if (::getrlimit(RLIMIT_NOFILE, &after) != 0) return true;
    QL_LOG_DEBUG(limitReport("RLIMIT_NOFILE (open file limit)", before.rlim_cur, after.rlim_cur));
    return true;
}

bool FixStackLimit() {
    struct rlimit before;
    if (::getrlimit(RLIMIT_STACK, &before) != 0) {
        const int err = errno;
        QL_LOG_ERROR("getrlimit() of RLIMIT_STACK failed - " << std::strerror(err));
        return false;
    }
    if (before.rlim_cur >= before.rlim_max) return false;
    if (!setBoth(RLIMIT_STACK, RLIM_INFINITY)) {
        const int err = errno;
        QL_LOG_DEBUG("failed to increase stack limit to infinity and beyond - " << std::strerror(err));
        // Unlimited was refused, so settle for the existing hard limit, which needs no privilege.
        if (!setBoth(RLIMIT_STACK, before.rlim_max)) {
            const int err2 = errno;
            QL_LOG_DEBUG("failed to increase stack limit to maximum - " << std::strerror(err2));
            return false;
        }
    }
    struct rlimit after;
    if (::getrlimit(RLIMIT_STACK, &after) != 0) return true;
    QL_LOG_DEBUG(limitReport("RLIMIT_STACK (stack limit)", before.rlim_cur, after.rlim_cur));
    return true;
}

void FixLocale() {
    try {
        // Built only as a test: the constructor throws if the environment names an unusable
        // locale, and the global locale stays as it was.
        std::locale environmentLocale("");
        return;
    } catch (const std::exception&) {
    }
    if (_QLLogWarning || _QLPrintWarning) {
        const char* lang = std::getenv("LANG");
        QL_LOG_WARNING("detected locale misconfiguration (LANG=\"" << (lang ? lang : "")
                                                                   << "\") - reverting to LANG=\"C\"");
    }
    ::setenv("LANG", "C", 1);
}

}  // namespace Quellora
