#include "LogCapture.h"

#include "QLCore/QLLogging.h"

namespace qltest {

// A capture inside another, made while library threads log, changes no
// switch they read.
LogCapture::LogCapture() {
    for (bool* on : {&_QLLogError, &_QLLogWarning, &_QLLogMessage}) setLogSwitch(*on, true);
    for (bool* off : {&_QLPrintError, &_QLPrintWarning, &_QLPrintMessage}) setLogSwitch(*off, false);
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
