/*
 * Saves the library's logging flags by their position in one table and writes them back by the
 * same index, with relaxed atomics because library threads access them meanwhile.
 */
#include "LogSwitches.h"

#include <string>

#include "QLCore/QLLogging.h"

namespace qltest {

namespace {

// _QLCaptureLog must stay last: the destructor reads its saved value at kCount - 1.
bool* const kSwitches[] = {
    &_QLLogError,       &_QLLogWarning,      &_QLLogDebug,       &_QLLogMessage,     &_QLPrintError,
    &_QLPrintWarning,   &_QLPrintDebug,      &_QLPrintMessage,   &_QLCallstackError, &_QLCallstackWarning,
    &_QLCallstackDebug, &_QLTimestampsPosix, &_QLTimestampsNone, &_QLCaptureLog,
};

}  // namespace

LogSwitches::LogSwitches() {
    static_assert(sizeof kSwitches / sizeof kSwitches[0] == kCount, "one saved value per switch");
    for (int i = 0; i < kCount; ++i) saved_[i] = __atomic_load_n(kSwitches[i], __ATOMIC_RELAXED);
}

LogSwitches::~LogSwitches() {
    const bool captureWasOn = saved_[kCount - 1];
    // Ends a capture begun since construction, dropping its text; one already on at construction
    // keeps running.
    if (Quellora::QLCaptureLogOn() && !captureWasOn) {
        std::string ignored;
        Quellora::StopCaptureLog(ignored);
    }
    // Threads of the libraries log meanwhile.
    for (int i = 0; i < kCount; ++i) setLogSwitch(*kSwitches[i], saved_[i]);
}

void setLogSwitch(bool& value, bool wanted) {
    if (__atomic_load_n(&value, __ATOMIC_RELAXED) != wanted) __atomic_store_n(&value, wanted, __ATOMIC_RELAXED);
}

}  // namespace qltest
