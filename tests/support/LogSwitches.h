// Keeps the process-wide logging switches of libQLCore (log, print, call
// stack, timestamps and capture) as they were when it was made, and puts them
// back when it goes away, however the test leaves its scope.
#ifndef QLTESTS_LOGSWITCHES_H
#define QLTESTS_LOGSWITCHES_H

namespace qltest {

class LogSwitches {
public:
    LogSwitches();
    // Restores every switch; a capture started since ends.
    ~LogSwitches();
    LogSwitches(const LogSwitches&) = delete;
    LogSwitches& operator=(const LogSwitches&) = delete;

private:
    static constexpr int kCount = 14;
    bool saved_[kCount];
};

// Sets one switch by one atomic store, and only when it is not as wanted
// already: a switch left as it is changes nothing library threads read.
void setLogSwitch(bool& value, bool wanted);

}  // namespace qltest

#endif
