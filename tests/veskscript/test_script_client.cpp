// The scripting client library against the stand-in profiler: the record
// layout, the lock, the drain of stale replies and every failure path.
#include "ScriptPeer.h"

#include "QLVeskScript/QLVeskScript.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

using qltest::ScriptPeer;
using qltest::ScriptTest;

using qltest::stderrOf;

namespace {

// VKConnect's result in another process.
int connectInChild() {
    // A real second process is needed because the lock is owned per process: another VKConnect in
    // this one would succeed. The child leaves through _exit so that it runs none of the test
    // program's exit handlers.
    const pid_t pid = ::fork();
    // An exit status carries only eight bits, so -3 travels as 253.
    if (pid == 0) ::_exit(VKConnect() & 0xff);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // The cast through signed char restores the sign, 253 becoming -3 again. Only codes from -128
    // to 127 survive; -1000 would come back as 24.
    return static_cast<signed char>(WEXITSTATUS(status));
}

// Gives the permission bits without the file type, or 0 when the path does not exist. lstat looks
// at a link itself rather than at its target.
mode_t modeOf(const char* path) {
    struct stat st;
    return ::lstat(path, &st) == 0 ? (st.st_mode & 07777) : 0;
}

}  // namespace

class ScriptClient : public ScriptTest {};

TEST_F(ScriptClient, RequestsCarryKindSenderAndValueAndRepliesTheirFields) {
    // The number before the equals sign is the request kind to answer: kind 7, the target process
    // query, gets value 4242 with result code -4.
    ScriptPeer peer({"7=value:4242,code:-4"});
    EXPECT_EQ(VKConnect(), 0);
    EXPECT_EQ(VKSetTargetProcess(31337), 0);
    // Starts at 9, neither of the expected answers, so reading 0 proves that the call stored it.
    int active = 9;
    EXPECT_EQ(VKIsActive(&active), 0);
    EXPECT_EQ(active, 0);
    EXPECT_EQ(VKStartSession(), 0);
    EXPECT_EQ(VKIsActive(&active), 0);
    EXPECT_EQ(active, 1);
    // The value field is stored whatever the result code.
    int target = 0;
    EXPECT_EQ(VKGetTargetProcess(&target), -4);
    EXPECT_EQ(target, 4242);
    EXPECT_EQ(VKStopSession(), 0);
    EXPECT_EQ(_VKSendMessage(-9, 17, nullptr), 0);  // sent as it is
    EXPECT_EQ(VKDisconnect(), 0);

    const auto requests = peer.requests();
    const long long kinds[] = {1, 6, 5, 3, 5, 7, 4, -9, 2};
    // Must stop the test on a mismatch, because the loop indexes kinds by the number of requests
    // received.
    ASSERT_EQ(requests.size(), std::size(kinds));
    for (size_t i = 0; i < requests.size(); ++i) {
        EXPECT_EQ(requests[i].kind, kinds[i]) << i;
        EXPECT_EQ(requests[i].sender, ::getpid()) << i;
        // Only the target process (kind 6) and the raw message (kind -9) carry a value; the other
        // requests must send 0.
        const int value = kinds[i] == 6 ? 31337 : kinds[i] == -9 ? 17 : 0;
        EXPECT_EQ(requests[i].value, value) << i;
    }
}

TEST_F(ScriptClient, NoPeerGivesNoConnectionAndKeepsTheLock) {
    std::string err;
    err = stderrOf([] { EXPECT_EQ(VKConnect(), -1); });
    EXPECT_EQ(err.rfind("ERROR: Unable to send message - ", 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    EXPECT_EQ(modeOf(QL_SCRIPT_LOCK_PATH), 0666u);
    // The failed connect left this process holding the lock.
    EXPECT_EQ(connectInChild(), -3);

    // On failure the two queries differ: the active flag keeps its old value, while the target
    // process is overwritten with -1.
    int active = 42, target = 42;
    stderrOf([&] {
        EXPECT_EQ(VKIsActive(&active), -1);
        EXPECT_EQ(VKGetTargetProcess(&target), -1);
    });
    EXPECT_EQ(active, 42);
    EXPECT_EQ(target, -1);
    // A disconnect without reply keeps the lock too.
    stderrOf([] { EXPECT_EQ(VKDisconnect(), -1); });
    EXPECT_EQ(connectInChild(), -3);
}

TEST_F(ScriptClient, SecondProcessIsBusyAtOnceUntilDisconnect) {
    ScriptPeer peer;
    ASSERT_EQ(VKConnect(), 0);
    ASSERT_EQ(VKConnect(), 0);  // the lock belongs to the process
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(connectInChild(), -3);
    // Being busy must be reported at once, well before the time a connect spends waiting for a
    // missing reply.
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(2));
    // The two requests are this process's own connects.
    EXPECT_EQ(peer.requests().size(), 2u);  // the busy client sent nothing
    EXPECT_EQ(VKDisconnect(), 0);
    EXPECT_EQ(connectInChild(), 0);
}

TEST_F(ScriptClient, DisconnectWithoutConnectOnlySends) {
    ScriptPeer peer({"2=code:-2"});
    EXPECT_EQ(VKDisconnect(), -2);
    // A mode of 0 here means that lstat found no file.
    EXPECT_EQ(modeOf(QL_SCRIPT_LOCK_PATH), 0u);  // no lock file made
    ASSERT_EQ(peer.requests().size(), 1u);
    EXPECT_EQ(peer.requests()[0].kind, 2);
}

TEST_F(ScriptClient, LateReplyToConnectIsDrainedByTheNextRoundTrip) {
    // The stand-in answers the connect only once the client gave up on it.
    qltest::TempDir dir;
    const std::string release = dir.file("release");
    // The reply to the connect is held back until the release file exists, so the test decides
    // when it becomes stale.
    ScriptPeer peer({"1=hold:" + release + ",code:77"});
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(VKConnect(), -1);
    EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(4900));
    { std::ofstream(release) << "go"; }
    // Wait (bounded) for the late reply to land, then make a request: its
    // answer, not the stale 77, comes back.
    for (int i = 0; i < 6000 && qltest::replyQueueCount() < 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Without a stale reply in the queue the rest would prove nothing, so the test stops here if
    // none arrived within about 30 seconds.
    ASSERT_EQ(qltest::replyQueueCount(), 1);
    EXPECT_EQ(VKStartSession(), 0);
    // Zero shows that both the stale reply and the fresh one were taken out.
    EXPECT_EQ(qltest::replyQueueCount(), 0);
}

TEST_F(ScriptClient, ReplyOfWrongSizeIsAnErrorAndConsumed) {
    ScriptPeer peer({"3=size:16"});
    // A malformed reply gives the general error -1000, distinct from the -1 used when no reply
    // arrives.
    const std::string err = stderrOf([] { EXPECT_EQ(VKStartSession(), -1000); });
    EXPECT_EQ(err, "WARNING: unexpected message size: 16 != 24\n");
    // If the bad reply stayed queued, the following stop request could meet it instead of its own
    // answer.
    EXPECT_EQ(qltest::replyQueueCount(), 0);
    EXPECT_EQ(VKStopSession(), 0);
}

TEST_F(ScriptClient, RequestWithoutReplyEndsAtTheTimeLimit) {
    ScriptPeer peer({"4=never"});
    // The limit is in milliseconds and outlasts the call, so it is set back to 0 before the
    // results are checked.
    _VKSetTimeLimit(300);
    const auto before = std::chrono::steady_clock::now();
    const std::string err = stderrOf([] { EXPECT_EQ(VKStopSession(), -1); });
    const auto waited = std::chrono::steady_clock::now() - before;
    _VKSetTimeLimit(0);
    // The lower bound leaves 10 ms of slack below the 300 ms limit; the upper one is loose to
    // tolerate a slow machine.
    EXPECT_GE(waited, std::chrono::milliseconds(290));
    EXPECT_LT(waited, std::chrono::seconds(10));
    EXPECT_EQ(err.rfind("ERROR: Unable to send message - ", 0), 0u) << err;
}

TEST_F(ScriptClient, QueuesOfTheWrongMessageSizeAreRefused) {
    // One wrong layout for each direction. The receive maximum of 32 is larger than the 24-byte
    // reply, so a queue with room to spare is refused as well.
    const std::vector<std::vector<std::string>> layouts = {{"--send-max", "8"}, {"--receive-max", "32"}};
    for (const auto& layout : layouts) {
        ScriptPeer peer({}, layout);
        const std::string err = stderrOf([] { EXPECT_EQ(VKStartSession(), -1); });
        EXPECT_EQ(err.rfind("ERROR: Unable to send message - ", 0), 0u) << layout[0] << ": " << err;
    }
}

TEST_F(ScriptClient, SymbolicLinkAtTheLockPathIsNotFollowed) {
    qltest::TempDir dir;
    const std::string scratch = dir.file("scratch");
    { std::ofstream(scratch) << "x"; }
    ::chmod(scratch.c_str(), 0600);
    // The link leads to an existing 0600 file, so opening through it and setting the lock file's
    // usual 0666 would show in the mode.
    ASSERT_EQ(::symlink(scratch.c_str(), QL_SCRIPT_LOCK_PATH), 0);
    ScriptPeer peer;
    EXPECT_EQ(VKConnect(), -3);
    EXPECT_EQ(modeOf(scratch.c_str()), 0600u);
    EXPECT_TRUE(peer.requests().empty());
}

TEST(ScriptErrorDescription, TextOfEveryCode) {
    // 5 and -5 cover a positive code and one in the gap between -4 and -1000; both must fall back
    // to "Unknown".
    const std::pair<int, const char*> table[] = {
        {0, "OK"},        {-1, "No Connection"}, {-2, "Unavailable"}, {-3, "Busy"}, {-4, "Invalid Target Process"},
        {-1000, "Error"}, {5, "Unknown"},        {-5, "Unknown"}};
    for (const auto& [code, text] : table) EXPECT_STREQ(VKGetErrorDescription(code), text) << code;
}
