// Test side of the stand-in profiler: starts it as a child with the answers
// the test wants, reads back the requests it got, and removes its queues when
// it goes away. ScriptTest gives each test a private /tmp and /dev/shm (a
// mount namespace made once per test process), so the lock file and the
// queues of parallel tests, and of a real profiler, never meet.
#ifndef QLTESTS_VESKSCRIPT_SCRIPTPEER_H
#define QLTESTS_VESKSCRIPT_SCRIPTPEER_H

#include <gtest/gtest.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace qltest {

struct PeerRequest {
    long long kind = 0;
    int sender = 0;
    int value = 0;
    char targetState = '-';
};

class ScriptPeer {
public:
    // `answers`: "KIND=ANSWER" entries (see the stand-in's usage); `extra`:
    // further options such as "--send-max" and a size; `runAs`: a command
    // that runs the stand-in, such as setpriv as another user.
    explicit ScriptPeer(const std::vector<std::string>& answers = {}, const std::vector<std::string>& extra = {},
                        const std::vector<std::string>& runAs = {});
    ~ScriptPeer();
    ScriptPeer(const ScriptPeer&) = delete;
    ScriptPeer& operator=(const ScriptPeer&) = delete;

    // The requests answered or taken so far, in order.
    std::vector<PeerRequest> requests() const;
    // Ends the stand-in and removes its queues.
    void stop();

private:
    std::string logPath_;
    pid_t pid_ = -1;
};

// Number of messages waiting on the reply queue (-1 when it does not exist).
long replyQueueCount();

// setpriv's command line that runs a program as user and group 65534
// (nobody), or empty with `why` set where setpriv is missing or the test is
// not root.
std::vector<std::string> asNobody(std::string& why);

class ScriptTest : public ::testing::Test {
protected:
    void SetUp() override;
};

// Everything the calls in `body` write to standard error.
std::string stderrOf(const std::function<void()>& body);

}  // namespace qltest

#endif
