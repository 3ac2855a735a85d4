#include "LogCapture.h"

#include "QLCore/QLLogging.h"

namespace qltest {

namespace {

// A switch already as wanted is not written: a capture inside another, made
// while library threads log, then changes nothing they read.
void setSwitch(bool& value, bool wanted) {
    if (__atomic_load_n(&value, __ATOMIC_RELAXED) != wanted) __atomic_store_n(&value, wanted, __ATOMIC_RELAXED);
}

}  // namespace

LogCapture::LogCapture() {
    for (bool* on : {&_QLLogError, &_QLLogWarning, &_QLLogMessage}) setSwitch(*on, true);
    for (bool* off : {&_QLPrintError, &_QLPrintWarning, &_QLPrintMessage}) setSwitch(*off, false);
    Quellora::StartCaptureLog();
}

std::string LogCapture::stop() {
    if (!stopped_) {
        Quellora::StopCaptureLog(text_);
        stopped_ = true;
    }
    return text_;
}

std::string LogCapture::during(const std::function<void()>& body) {
    LogCapture capture;
    body();
    return capture.stop();
}

}  // namespace qltest
