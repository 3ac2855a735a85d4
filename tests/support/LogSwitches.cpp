#include "LogSwitches.h"

#include <string>

#include "QLCore/QLLogging.h"

namespace qltest {

namespace {

bool* const kSwitches[] = {
    &_QLLogError,       &_QLLogWarning,      &_QLLogDebug,       &_QLLogMessage,     &_QLPrintError,
    &_QLPrintWarning,   &_QLPrintDebug,      &_QLPrintMessage,   &_QLCallstackError, &_QLCallstackWarning,
    &_QLCallstackDebug, &_QLTimestampsPosix, &_QLTimestampsNone, &_QLCaptureLog,
};

}  // namespace

LogSwitches::LogSwitches() {
    static_assert(sizeof kSwitches / sizeof kSwitches[0] == kCount, "one saved value per switch");
    for (int i = 0; i < kCount; ++i) saved_[i] = *kSwitches[i];
}

LogSwitches::~LogSwitches() {
    const bool captureWasOn = saved_[kCount - 1];
    if (_QLCaptureLog && !captureWasOn) {
        std::string ignored;
        Quellora::StopCaptureLog(ignored);
    }
    for (int i = 0; i < kCount; ++i) *kSwitches[i] = saved_[i];
}

}  // namespace qltest
