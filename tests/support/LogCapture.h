// Captures the log entries written while it lives, with the logging switches
// restored on every way out of the test's scope. ERROR, WARNING and MESSAGE
// entries go to the capture and are not printed; DEBUG entries keep their
// switches (a test turns them on where it needs them: they are restored too).
#ifndef QLTESTS_LOGCAPTURE_H
#define QLTESTS_LOGCAPTURE_H

#include <functional>
#include <string>

#include "LogSwitches.h"

namespace qltest {

class LogCapture {
public:
    LogCapture();
    // Ends a capture still running and restores the switches.
    ~LogCapture() = default;
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // Ends the capture and answers what it caught; later calls answer the
    // same text.
    std::string stop();

    // What `body` logs, captured as above.
    static std::string during(const std::function<void()>& body);

private:
    LogSwitches switches_;  // first made, last restored
    bool stopped_ = false;
    std::string text_;
};

}  // namespace qltest

#endif
