#include "LogCapture.h"

#include "QLCore/QLLogging.h"

namespace qltest {

LogCapture::LogCapture() {
    _QLLogError = _QLLogWarning = _QLLogMessage = true;
    _QLPrintError = _QLPrintWarning = _QLPrintMessage = false;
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
