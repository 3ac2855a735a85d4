// The scripting queues and the lock file as other users, crashed peers or
// forgers may leave them: the client library and every veskscript action end
// with a clear error and a failure status, in time and without a signal,
// while queues of the right owner and layout still work.
#include "Capabilities.h"
#include "ScriptPeer.h"
#include "TempDir.h"
#include "ToolRun.h"
#include "WaitUntil.h"

#include "QLVeskScript/QLVeskScript.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <vector>

using qltest::ScriptPeer;
using qltest::ScriptTest;

using qltest::stderrOf;

namespace {

// Where Boost.Interprocess 1.74 keeps a queue's fields on x86-64: a 16-byte
// segment header whose first word marks the segment initialised (2), then
// the queue header (index pointer, room, maximum message size, stored count,
// ..., first stored slot at 168), the index at 208 and the message slots.
constexpr off_t kState = 0, kIndexPointer = 16, kRoom = 24, kMaxSize = 32, kCount = 40, kFirst = 184, kIndex = 208;

// One queue's shared-memory object, patched in place as root.
class QueueFile {
public:
    explicit QueueFile(const char* name) : path_(std::string("/dev/shm/") + name) {
        fd_ = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
    }
    ~QueueFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    uint64_t get(off_t at) const {
        uint64_t value = 0;
        EXPECT_EQ(::pread(fd_, &value, sizeof value, at), static_cast<ssize_t>(sizeof value)) << path_;
        return value;
    }
    void set(off_t at, uint64_t value, size_t width = sizeof(uint64_t)) const {
        EXPECT_EQ(::pwrite(fd_, &value, width, at), static_cast<ssize_t>(width)) << path_;
    }
    // Where the first stored message's header lies, through the index.
    off_t firstMessage() const {
        const off_t entry = kIndex + static_cast<off_t>(get(kFirst)) * 8;
        return entry + static_cast<off_t>(get(entry));
    }
    void truncate() const { EXPECT_EQ(::ftruncate(fd_, 0), 0) << path_; }
    void zeroFill() const {
        struct stat st;
        ASSERT_EQ(::fstat(fd_, &st), 0);
        const std::vector<char> zeros(static_cast<size_t>(st.st_size));
        EXPECT_EQ(::pwrite(fd_, zeros.data(), zeros.size(), 0), st.st_size);
    }

private:
    std::string path_;
    int fd_ = -1;
};

struct QueueCase {
    const char* name;
    bool nobody;  // made by user 65534 with mode 0666, else by the test (root)
    int stored;   // replies left on the reply queue
    std::function<void(const QueueFile& send, const QueueFile& receive)> damage;
    const char* reason;        // what the error names
    bool everyAction = false;  // tried before every veskscript action too
};

const std::vector<QueueCase>& queueCases() {
    static const std::vector<QueueCase> cases = {
        {"nobody's queues, stored length 2048", true, 1,
         [](const QueueFile&, const QueueFile& r) { r.set(r.firstMessage(), 2048); }, "belongs to user 65534", true},
        {"nobody's well-formed queues", true, 0, {}, "belongs to user 65534", true},
        {"empty", false, 0, [](const QueueFile& s, const QueueFile&) { s.truncate(); }, "is empty", true},
        {"zero-filled", false, 0, [](const QueueFile&, const QueueFile& r) { r.zeroFill(); }, "is not initialised",
         true},
        {"marked damaged", false, 0, [](const QueueFile&, const QueueFile& r) { r.set(kState, 3, 4); },
         "is marked damaged"},
        {"room for 0", false, 0, [](const QueueFile&, const QueueFile& r) { r.set(kRoom, 0); },
         "claims room for 0 messages", true},
        {"room for 1", false, 0, [](const QueueFile&, const QueueFile& r) { r.set(kRoom, 1); }, "bytes long, not",
         true},
        {"room for 1,000,000", false, 0, [](const QueueFile& s, const QueueFile&) { s.set(kRoom, 1000000); },
         "claims room for 1000000 messages"},
        {"1,000,000 stored", false, 1, [](const QueueFile&, const QueueFile& r) { r.set(kCount, 1000000); },
         "claims 1000000 stored messages", true},
        {"1 stored in an empty queue, first slot out of range", false, 0,
         [](const QueueFile&, const QueueFile& r) {
             r.set(kCount, 1);
             r.set(kFirst, 8);
         },
         "claims 1 stored messages from slot 8"},
        {"stored length 2048", false, 1, [](const QueueFile&, const QueueFile& r) { r.set(r.firstMessage(), 2048); },
         "holds a message of 2048 bytes, more than 24"},
        {"maximum message size 2048", false, 0, [](const QueueFile&, const QueueFile& r) { r.set(kMaxSize, 2048); },
         "holds messages of up to 2048 bytes, not 24"},
        {"index pointer elsewhere", false, 0,
         [](const QueueFile&, const QueueFile& r) { r.set(kIndexPointer, 1u << 20); }, "message index out of place"},
        {"index entry outside the slots", false, 0,
         [](const QueueFile& s, const QueueFile&) { s.set(kIndex + 8, 1u << 30); }, "index entry 1 pointing outside"},
    };
    return cases;
}

// Leaves the queues of `c` behind, made by the stand-in and then damaged.
// Empty when done, else why the case cannot be set up here.
std::string prepare(const QueueCase& c) {
    std::vector<std::string> argv;
    std::string why;
    if (c.nobody) {
        argv = qltest::asNobody(why);
        if (argv.empty()) return why;
    }
    for (const char* name : {QL_SCRIPT_SEND_QUEUE, QL_SCRIPT_RECEIVE_QUEUE})
        ::unlink((std::string("/dev/shm/") + name).c_str());
    for (const std::string& word :
         {std::string(QL_SCRIPT_PEER_PATH), std::string("--log"), std::string("/dev/null"), std::string("--mode"),
          std::string("0666"), std::string("--leave"), std::to_string(c.stored)})
        argv.push_back(word);
    const qltest::CommandResult made = qltest::runCommand(argv);
    if (made.status != 0 || made.out != "ready\n") return "the stand-in failed: " + made.err;
    const QueueFile send(QL_SCRIPT_SEND_QUEUE), receive(QL_SCRIPT_RECEIVE_QUEUE);
    // The offsets above describe this Boost.
    EXPECT_EQ(send.get(kMaxSize), sizeof(script_request_t));
    EXPECT_EQ(receive.get(kMaxSize), sizeof(script_reply_t));
    EXPECT_EQ(receive.get(kRoom), 8u);
    EXPECT_EQ(receive.get(kCount), static_cast<uint64_t>(c.stored));
    if (c.damage) c.damage(send, receive);
    return "";
}

bool has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

mode_t modeOf(const char* path) {
    struct stat st;
    return ::lstat(path, &st) == 0 ? (st.st_mode & 07777) : 0;
}

// veskscript under a hard limit far above its own 30 s: a run that hangs is
// killed and shows as a signal.
qltest::CommandResult runToolBounded(std::vector<std::string> args, const std::vector<std::string>& runAs = {}) {
    std::vector<std::string> argv = runAs;
    for (const char* word : {"timeout", "-s", "KILL", "60", VESKSCRIPT_PATH}) argv.push_back(word);
    argv.insert(argv.end(), args.begin(), args.end());
    // No restart for raised limits: half the time for each run.
    qltest::CommandResult r = qltest::runCommand(argv, qltest::cleanLogEnvironment({
                                                           {"VESKSCRIPT_USE_DEFAULT_MAX_FILES", ""},
                                                           {"VESKSCRIPT_USE_DEFAULT_STACK_LIMIT", ""},
                                                       }));
    r.out = qltest::withoutSwitchNotes(r.out);
    return r;
}

}  // namespace

class ScriptQueueChecks : public ScriptTest {};

TEST_F(ScriptQueueChecks, LibraryRefusesQueuesOfOtherUsersAndDamagedQueues) {
    for (const QueueCase& c : queueCases()) {
        const std::string problem = prepare(c);
        if (!problem.empty()) {
            std::cout << c.name << ": skipped: " << problem << "\n";
            continue;
        }
        int active = 42;
        int rc = 0;
        const auto before = std::chrono::steady_clock::now();
        const std::string err = stderrOf([&] { rc = VKIsActive(&active); });
        EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(10)) << c.name;
        EXPECT_EQ(rc, QL_SCRIPT_NO_CONNECTION) << c.name;
        EXPECT_EQ(active, 42) << c.name;
        EXPECT_EQ(err.rfind("ERROR: Unable to send message - /dev/shm/quellora-veskscript-", 0), 0u)
            << c.name << ": " << err;
        EXPECT_TRUE(has(err, c.reason)) << c.name << ": " << err;
    }
}

// Each action of veskscript, before the queues of every case marked so.
void checkActions(const std::vector<std::vector<std::string>>& actions) {
    for (const QueueCase& c : queueCases()) {
        if (!c.everyAction) continue;
        for (const auto& action : actions) {
            const std::string problem = prepare(c);
            if (!problem.empty()) {
                std::cout << c.name << ": skipped: " << problem << "\n";
                break;
            }
            const qltest::CommandResult r = runToolBounded(action);
            const std::string what = std::string(c.name) + ", " + action[0];
            EXPECT_EQ(r.signal, 0) << what;
            EXPECT_EQ(r.status, 1) << what << "\n" << r.out << r.err;
            EXPECT_TRUE(has(r.out, "ERROR: Unable to connect to Vesk.")) << what << "\n" << r.out;
            EXPECT_TRUE(has(r.err, "ERROR: Unable to send message - /dev/shm/quellora-veskscript-")) << what << r.err;
            EXPECT_TRUE(has(r.err, c.reason)) << what << "\n" << r.err;
            EXPECT_TRUE(has(r.err, "VKConnect failed - No Connection (-1)")) << what << "\n" << r.err;
        }
    }
}

TEST_F(ScriptQueueChecks, StatusEndsWithAClearErrorAndFailure) { checkActions({{"status"}}); }

TEST_F(ScriptQueueChecks, StartEndsWithAClearErrorAndFailure) { checkActions({{"start"}}); }

TEST_F(ScriptQueueChecks, StopEndsWithAClearErrorAndFailure) { checkActions({{"stop"}}); }

TEST_F(ScriptQueueChecks, ExecEndsWithAClearErrorAndFailureAndRunsNothing) {
    qltest::TempDir dir;
    const std::string ran = dir.file("ran");
    checkActions({{"exec", "/bin/sh", "-c", "echo ran > " + ran}});
    EXPECT_NE(::access(ran.c_str(), F_OK), 0) << "a program was run unprofiled";
}

TEST_F(ScriptQueueChecks, QueuesOfTheCallerOrOfRootStillWork) {
    std::string why;
    const std::vector<std::string> nobody = qltest::asNobody(why);
    QLTEST_SKIP_IF(why);
    struct Case {
        const char* name;
        std::vector<std::string> peerAs, clientAs;
    };
    const Case cases[] = {
        {"root's queues, root's client", {}, {}},
        {"root's queues (0666), nobody's client", {}, nobody},
        {"nobody's queues, nobody's client", nobody, nobody},
    };
    for (const Case& c : cases) {
        ScriptTest::SetUp();
        ScriptPeer peer({"5=value:1"}, {"--mode", "0666"}, c.peerAs);
        const qltest::CommandResult r = runToolBounded({"status"}, c.clientAs);
        EXPECT_EQ(r.out, "Active: 1\n") << c.name << "\n" << r.err;
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(peer.requests().size(), 3u) << c.name;
    }
}

TEST_F(ScriptQueueChecks, LockFileOfAnotherUserIsRefusedAndLeftAlone) {
    std::string why;
    const std::vector<std::string> nobody = qltest::asNobody(why);
    QLTEST_SKIP_IF(why);
    ScriptPeer peer;
    // Made by nobody with a mode that other clients cannot use.
    const qltest::CommandResult made = qltest::runCommand([&] {
        std::vector<std::string> argv = nobody;
        for (const char* word : {"/bin/sh", "-c", "umask 022; : > " QL_SCRIPT_LOCK_PATH}) argv.push_back(word);
        return argv;
    }());
    ASSERT_EQ(made.status, 0) << made.err;
    ASSERT_EQ(modeOf(QL_SCRIPT_LOCK_PATH), 0644u);

    const std::string err = stderrOf([] { EXPECT_EQ(VKConnect(), QL_SCRIPT_BUSY); });
    EXPECT_EQ(err, "ERROR: Unable to take the scripting lock - " QL_SCRIPT_LOCK_PATH " belongs to user 65534\n");
    EXPECT_EQ(modeOf(QL_SCRIPT_LOCK_PATH), 0644u);  // no client changes another user's file
    const qltest::CommandResult r = runToolBounded({"start"});
    EXPECT_EQ(r.out, "ERROR: Unable to connect to Vesk. Another application is using VeskScript.\n");
    EXPECT_TRUE(has(r.err, "belongs to user 65534")) << r.err;
    EXPECT_TRUE(has(r.err, "VKConnect failed - Busy (-3)")) << r.err;
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(peer.requests().empty());
}

TEST_F(ScriptQueueChecks, LockHeldByAnotherUserIsNamed) {
    std::string why;
    const std::vector<std::string> nobody = qltest::asNobody(why);
    QLTEST_SKIP_IF(why);
    ScriptPeer peer;
    // The lock file as a root client leaves it, then held by nobody's client.
    ASSERT_EQ(VKConnect(), 0);
    ASSERT_EQ(VKDisconnect(), 0);
    ASSERT_EQ(modeOf(QL_SCRIPT_LOCK_PATH), 0666u);
    ScriptPeer holder({}, {"--hold-lock", QL_SCRIPT_LOCK_PATH}, nobody);
    const std::string err = stderrOf([] { EXPECT_EQ(VKConnect(), QL_SCRIPT_BUSY); });
    EXPECT_EQ(err.rfind("ERROR: Unable to take the scripting lock - " QL_SCRIPT_LOCK_PATH " is locked by process ", 0),
              0u)
        << err;
    EXPECT_TRUE(has(err, " of user 65534\n")) << err;
    EXPECT_EQ(peer.requests().size(), 2u);
}

// A profiler that serves other users makes its queues writable by all: one of
// them may change the reply queue after the client checked it, while the
// client waits for its reply. The client checks what it is about to use
// again and refuses it, without writing past its reply or outside the queue.
TEST_F(ScriptQueueChecks, ReplyQueueChangedByAnotherUserWhileTheClientWaitsIsRefused) {
    std::string why;
    const std::vector<std::string> nobody = qltest::asNobody(why);
    QLTEST_SKIP_IF(why);
    const struct {
        const char* forgery;
        const char* reason;
    } cases[] = {
        {"length", "holds a message of 2048 bytes, more than 24"},
        {"index", "pointing outside its message slots"},
        {"count", "claims 1000000 stored messages"},
    };
    for (const auto& c : cases) {
        ScriptPeer peer({"5=never"}, {"--mode", "0666"});
        int active = 42;
        int rc = 0;
        const std::string err = stderrOf([&] {
            auto call = std::async(std::launch::async, [&] { return VKIsActive(&active); });
            // The request reached the profiler: the client checked both
            // queues and waits for the reply.
            EXPECT_TRUE(qltest::waitUntil([&] { return !peer.requests().empty(); }, std::chrono::seconds(20)));
            std::vector<std::string> argv = nobody;
            for (const char* word : {QL_SCRIPT_PEER_PATH, "--log", "/dev/null", "--forge", c.forgery})
                argv.push_back(word);
            const qltest::CommandResult forged = qltest::runCommand(argv);
            EXPECT_EQ(forged.out, "forged\n") << c.forgery << ": " << forged.err;
            rc = call.get();
        });
        EXPECT_EQ(rc, QL_SCRIPT_NO_CONNECTION) << c.forgery;
        EXPECT_EQ(active, 42) << c.forgery;
        EXPECT_EQ(err.rfind("ERROR: Unable to send message - /dev/shm/" QL_SCRIPT_RECEIVE_QUEUE " ", 0), 0u)
            << c.forgery << ": " << err;
        EXPECT_TRUE(has(err, c.reason)) << c.forgery << ": " << err;
    }
}

TEST_F(ScriptQueueChecks, QueueLockHeldForEverEndsAtTheTimeLimit) {
    std::string why;
    const std::vector<std::string> nobody = qltest::asNobody(why);
    QLTEST_SKIP_IF(why);
    ScriptPeer peer({}, {"--mode", "0666"});
    ScriptPeer holder({}, {"--forge", "lock"}, nobody);
    _VKSetTimeLimit(500);
    int active = 42;
    int rc = 0;
    const auto before = std::chrono::steady_clock::now();
    const std::string err = stderrOf([&] { rc = VKIsActive(&active); });
    _VKSetTimeLimit(0);
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(10));
    EXPECT_EQ(rc, QL_SCRIPT_NO_CONNECTION);
    EXPECT_EQ(active, 42);
    EXPECT_EQ(err,
              "ERROR: Unable to send message - /dev/shm/" QL_SCRIPT_RECEIVE_QUEUE " stays locked by another process\n");
    EXPECT_TRUE(peer.requests().empty());
}
