// The hotkey queue end to end: the daemon spoken to by a raw queue client
// (exact body sizes, malformed requests, a full queue), and the front end's
// client with its daemon (connection, presses, a killed daemon, a killed
// front end, a missing daemon file, the queue's key and mode).
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <future>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "HotKeyTesting.h"
#include "ProcTasks.h"
#include "QLCoreUI/QLHotKeyManagerClient.h"
#include "QLHotKeyProtocol.h"
#include "WaitUntil.h"

namespace {

using namespace Quellora;
using hotkeytest::daemonPath;
using hotkeytest::RawClient;
using hotkeytest::readFile;
using qltest::processState;
using qltest::waitUntil;
using std::chrono::seconds;

bool processGone(pid_t pid) {
    const char state = processState(pid);
    return state == 0 || state == 'Z';
}

// The process ids of this process's children, as /proc lists them.
std::string childrenOfThisProcess() {
    std::string children = readFile("/proc/self/task/" + std::to_string(::getpid()) + "/children");
    while (!children.empty() && children.back() == ' ') children.pop_back();
    return children;
}

// qlhotkeyd started by the test itself, its output kept in files.
class Daemon {
public:
    explicit Daemon(const qltest::TempDir& dir) : out_(dir.file("daemon.out")), err_(dir.file("daemon.err")) {
        pid_ = ::fork();
        if (pid_ == 0) {
            const int in = ::open("/dev/null", O_RDONLY);
            const int out = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            const int err = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            ::dup2(in, 0);
            ::dup2(out, 1);
            ::dup2(err, 2);
            const std::string path = daemonPath();
            ::execl(path.c_str(), path.c_str(), nullptr);
            ::_exit(127);
        }
    }
    ~Daemon() { stop(); }
    void stop() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }
    pid_t pid() const { return pid_; }
    // The test has reaped it.
    void forget() { pid_ = -1; }
    std::string err() const { return readFile(err_); }
    std::string out() const { return readFile(out_); }

private:
    std::string out_, err_;
    pid_t pid_ = -1;
};

class HotKeyQueueTest : public hotkeytest::HotKeyFixture {
protected:
    void SetUp() override {
        HotKeyFixture::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        startServer();
    }
    qltest::TempDir dir_;
};

TEST_F(HotKeyQueueTest, EveryRequestHasItsExactBodySizeAndAnythingElseIsAnsweredMinusOne) {
    Daemon daemon(dir_);
    RawClient raw;
    ASSERT_TRUE(raw.connect(daemon.pid())) << daemon.err();
    const std::string plain(8, '\0');
    std::string isValid(HOTKEY_IS_VALID_BODY, '\0');
    isValid[0] = HOTKEY_CTRL;
    isValid.replace(4, 2, "F5");
    std::string remove(HOTKEY_REMOVE_BODY, '\0');
    remove.replace(0, 1, "x");
    EXPECT_EQ(raw.request(HOTKEY_IS_ACTIVE, plain), 1);
    EXPECT_EQ(raw.request(HOTKEY_IS_VALID, isValid), 1);
    EXPECT_EQ(raw.request(HOTKEY_ADD, RawClient::addBody(HOTKEY_CTRL, "F5", "x")), 1);
    EXPECT_EQ(raw.request(HOTKEY_ADD, RawClient::addBody(HOTKEY_CTRL, "NO_SUCH_KEY", "y")), 0);
    EXPECT_EQ(raw.request(HOTKEY_REMOVE, remove), 1);
    EXPECT_EQ(raw.request(HOTKEY_REMOVE, remove), 0);
    EXPECT_EQ(raw.request(HOTKEY_REMOVE_ALL, plain), 1);

    const struct {
        long type;
        size_t size;
    } malformed[] = {{1, 16}, {1, 0},   {2, 175}, {2, 177}, {3, 176}, {4, 8},
                     {5, 7},  {6, 136}, {7, 8},   {256, 8}, {1, 5000}};
    for (const auto& m : malformed) {
        EXPECT_EQ(raw.request(m.type, std::string(m.size, '\0')), -1) << m.type << " " << m.size;
    }
    // Still serving after all of them.
    EXPECT_EQ(raw.request(HOTKEY_PING, plain), daemon.pid());
    const std::string err = daemon.err();
    EXPECT_NE(err.find("WARNING: ignoring unknown message type: 1 (16 bytes)"), std::string::npos) << err;
    EXPECT_NE(err.find("WARNING: ignoring unknown message type: 256 (8 bytes)"), std::string::npos) << err;
    // Oversized requests are cut to the daemon's buffer.
    EXPECT_NE(err.find("WARNING: ignoring unknown message type: 1 (4096 bytes)"), std::string::npos) << err;
}

TEST_F(HotKeyQueueTest, TextFieldsAreCutToTheirWidthLessTheTerminator) {
    hotkey_request_t request;
    const std::string key(40, 'k'), id(200, 'i');
    ASSERT_EQ(encodeHotKeyRequest(HOTKEY_ADD, HOTKEY_SHIFT | HOTKEY_META, key, id, request), HOTKEY_ADD_BODY);
    QLHotKeyRequest decoded;
    ASSERT_TRUE(decodeHotKeyRequest(HOTKEY_ADD, request.body, HOTKEY_ADD_BODY, decoded));
    EXPECT_EQ(decoded.keyName, key.substr(0, 31));
    EXPECT_EQ(decoded.id, id.substr(0, 127));
    EXPECT_TRUE(decoded.shift() && decoded.meta() && !decoded.ctrl() && !decoded.alt());
    // Unused bytes are zero.
    for (size_t i = 164; i < HOTKEY_ADD_BODY; ++i) EXPECT_EQ(request.body[i], 0) << i;
    ASSERT_EQ(encodeHotKeyRequest(HOTKEY_REMOVE, 0, std::string(), id, request), HOTKEY_REMOVE_BODY);
    ASSERT_TRUE(decodeHotKeyRequest(HOTKEY_REMOVE, request.body, HOTKEY_REMOVE_BODY, decoded));
    EXPECT_EQ(decoded.id, id.substr(0, 127));
    // A field with no terminator is read to its width, never past it.
    std::string unterminated(HOTKEY_IS_VALID_BODY, 'z');
    ASSERT_TRUE(decodeHotKeyRequest(HOTKEY_IS_VALID, unterminated.data(), unterminated.size(), decoded));
    EXPECT_EQ(decoded.keyName, std::string(32, 'z'));
    hotkey_event_t event;
    encodeHotKeyEvent(id, event);
    EXPECT_EQ(hotKeyFieldText(event.id, sizeof event.id), id.substr(0, 127));
}

TEST_F(HotKeyQueueTest, PressesAreForwardedOnceAndAFullQueueDropsThemWhileRequestsAreServed) {
    Daemon daemon(dir_);
    RawClient raw;
    ASSERT_TRUE(raw.connect(daemon.pid())) << daemon.err();
    ASSERT_EQ(raw.request(HOTKEY_ADD, RawClient::addBody(HOTKEY_CTRL, "F5", "A")), 1);
    ASSERT_EQ(raw.request(HOTKEY_ADD, RawClient::addBody(HOTKEY_CTRL, "F6", "B")), 1);
    // Added twice: still one event a press.
    ASSERT_EQ(raw.request(HOTKEY_ADD, RawClient::addBody(HOTKEY_CTRL, "F6", "B")), 1);
    std::string removeA(HOTKEY_REMOVE_BODY, '\0');
    removeA[0] = 'A';
    ASSERT_EQ(raw.request(HOTKEY_REMOVE, removeA), 1);
    xdotool({"key", "ctrl+F5", "key", "ctrl+F6"});
    EXPECT_EQ(raw.event(), "B");
    // After remove-all and a new add of B, once a press again.
    ASSERT_EQ(raw.request(HOTKEY_REMOVE_ALL, std::string(8, '\0')), 1);
    ASSERT_EQ(raw.request(HOTKEY_ADD, RawClient::addBody(HOTKEY_CTRL, "F6", "B")), 1);
    xdotool({"key", "ctrl+F6", "key", "ctrl+F6"});
    EXPECT_EQ(raw.event(), "B");
    EXPECT_EQ(raw.event(), "B");
    struct msqid_ds state;
    ASSERT_EQ(::msgctl(raw.queue(), IPC_STAT, &state), 0);
    EXPECT_EQ(state.msg_qnum, 0u) << "a press forwarded more than once";

    // Room for three events: the fourth and fifth press are dropped.
    state.msg_qbytes = 3 * HOTKEY_EVENT_BODY;
    ASSERT_EQ(::msgctl(raw.queue(), IPC_SET, &state), 0);
    xdotool({"key", "ctrl+F6", "key", "ctrl+F6", "key", "ctrl+F6", "key", "ctrl+F6", "key", "ctrl+F6"});
    ASSERT_TRUE(waitUntil(
        [&] {
            const std::string err = daemon.err();
            size_t count = 0;
            for (size_t at = err.find("msgsnd failure (11)"); at != std::string::npos;
                 at = err.find("msgsnd failure (11)", at + 1))
                ++count;
            return count == 2;
        },
        seconds(20)))
        << daemon.err();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(raw.event(), "B");
    EXPECT_EQ(raw.request(HOTKEY_PING, std::string(8, '\0')), daemon.pid());
}

// Runs a daemon to its end; answers its wait status and standard error.
std::pair<int, std::string> runDaemonToItsEnd() {
    qltest::TempDir dir;
    Daemon daemon(dir);
    int status = -1;
    const bool ended =
        waitUntil([&] { return ::waitpid(daemon.pid(), &status, WNOHANG) == daemon.pid(); }, seconds(20));
    if (ended) daemon.forget();
    return {ended ? status : -1, daemon.err()};
}

TEST_F(HotKeyQueueTest, DaemonLeavesAServedQueueAloneAndFailsWithoutAQueue) {
    Daemon first(dir_);
    RawClient client;
    ASSERT_TRUE(client.connect(first.pid())) << first.err();
    // A second daemon of the installation: refused, and the first serves on.
    const auto [refusedStatus, refusedErr] = runDaemonToItsEnd();
    EXPECT_TRUE(WIFEXITED(refusedStatus) && WEXITSTATUS(refusedStatus) == 1) << refusedStatus;
    EXPECT_NE(refusedErr.find("ERROR: hotkeys are held by another process: qlhotkeyd PID " +
                              std::to_string(first.pid()) + " serves the hotkey queue"),
              std::string::npos)
        << refusedErr;
    EXPECT_EQ(client.request(HOTKEY_PING, std::string(8, '\0')), first.pid());

    // No queue to be had (this IPC namespace allows none): exit status 1.
    first.stop();
    ASSERT_EQ(::msgctl(client.queue(), IPC_RMID, nullptr), 0);
    const std::string limitFile = "/proc/sys/kernel/msgmni";
    const std::string limit = readFile(limitFile);
    {
        std::ofstream none(limitFile);
        none << "0";
        ASSERT_TRUE(none.flush()) << "cannot set " << limitFile;
    }
    const auto [failedStatus, failedErr] = runDaemonToItsEnd();
    std::ofstream(limitFile) << limit;
    EXPECT_TRUE(WIFEXITED(failedStatus) && WEXITSTATUS(failedStatus) == 1) << failedStatus;
    EXPECT_NE(failedErr.find("ERROR: failed to create message queue (" + std::to_string(ENOSPC) + ")"),
              std::string::npos)
        << failedErr;
}

class HotKeyClientTest : public HotKeyQueueTest {};

// Kills the client's daemon from outside and waits until it has ended;
// answers its process id.
int killDaemonOf(const QLHotKeyManagerClient& client) {
    const int pid = client.daemonProcessId();
    // Never kill(-1) or kill(0): without a daemon the test fails, not the machine.
    if (pid <= 0) {
        ADD_FAILURE() << "the client has no daemon";
        return pid;
    }
    EXPECT_EQ(::kill(pid, SIGKILL), 0);
    // Ended and ready to be reaped by the client (a zombie leader whose
    // other threads still exit is not yet).
    EXPECT_TRUE(waitUntil(
        [&] {
            siginfo_t info{};
            return ::waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
        },
        seconds(20)));
    return pid;
}

TEST_F(HotKeyClientTest, ConnectsToItsDaemonAndCallsCallbacksOfEachPress) {
    qltest::LogCapture capture;
    QLHotKeyManagerClient client;
    ASSERT_GT(client.daemonProcessId(), 0) << capture.stop();
    ASSERT_NE(client.queueId(), -1) << capture.stop();
    EXPECT_TRUE(client.isActive());
    hotkeytest::Fired fired;
    {
        boost::lock_guard<boost::recursive_mutex> guard(client.lock());
        client.callbacks()["f5"].emplace_back(&fired, [&](const QLHotKeyManager& m, const std::string& id) {
            EXPECT_EQ(&m, &client);
            fired.record(id);
        });
    }
    EXPECT_TRUE(client.isHotKeyValid("F5", false, true, false, false));
    ASSERT_TRUE(client.addHotKey("F5", false, true, false, false, "f5"));
    EXPECT_FALSE(client.addHotKey("NO_SUCH_KEY", false, true, false, false, "bad"));
    xdotool({"key", "ctrl+F5"});
    ASSERT_TRUE(fired.waitFor("f5", 1));
    EXPECT_TRUE(client.removeHotKey("f5"));
    EXPECT_FALSE(client.removeHotKey("f5"));
    EXPECT_TRUE(client.hotKeys().empty());

    // One queue, only for this user, keyed by the daemon's file and 'K'.
    const qltest::CommandResult ipcs = qltest::runCommand({"ipcs", "-q"});
    ASSERT_EQ(ipcs.status, 0);
    std::istringstream lines(ipcs.out);
    std::string line;
    std::vector<std::string> queues;
    while (std::getline(lines, line))
        if (line.rfind("0x", 0) == 0) queues.push_back(line);
    ASSERT_EQ(queues.size(), 1u) << ipcs.out;
    std::istringstream fields(queues[0]);
    std::string key, id, owner, perms;
    fields >> key >> id >> owner >> perms;
    EXPECT_EQ(std::stol(key, nullptr, 16), hotkeytest::expectedQueueKey() & 0xffffffffL);
    EXPECT_EQ(std::stoi(id), client.queueId());
    EXPECT_EQ(perms, "600");
}

// Waits (bounded) until `pid`, a child of this process, has ended and can
// be reaped, without reaping it.
bool childEnded(pid_t pid) {
    return waitUntil(
        [&] {
            siginfo_t info{};
            return ::waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
        },
        seconds(20));
}

// Registers `id` on ctrl+`key` with a callback that records it, presses it
// and waits for the record.
void addAndPress(QLHotKeyManagerClient& client, hotkeytest::Fired& fired, const std::string& key, const std::string& id,
                 const std::function<void(const std::vector<std::string>&)>& xdotool) {
    {
        boost::lock_guard<boost::recursive_mutex> guard(client.lock());
        client.callbacks()[id].emplace_back(
            &fired, [&fired](const QLHotKeyManager&, const std::string& i) { fired.record(i); });
    }
    ASSERT_TRUE(client.addHotKey(key, false, true, false, false, id));
    xdotool({"key", "ctrl+" + key});
    EXPECT_TRUE(fired.waitFor(id, 1)) << id;
}

TEST_F(HotKeyClientTest, KilledDaemonIsReportedAndStartedAgainByTheNextOperation) {
    const struct {
        const char* operation;
        std::function<void(QLHotKeyManagerClient&)> use;
    } cases[] = {
        {"addHotKey", [](QLHotKeyManagerClient& c) { EXPECT_TRUE(c.addHotKey("F9", false, true, false, false, "a")); }},
        {"removeHotKey", [](QLHotKeyManagerClient& c) { EXPECT_FALSE(c.removeHotKey("x")); }},
        {"removeAllHotKeys", [](QLHotKeyManagerClient& c) { c.removeAllHotKeys(); }},
        {"isHotKeyValid",
         [](QLHotKeyManagerClient& c) { EXPECT_TRUE(c.isHotKeyValid("F5", false, true, false, false)); }},
        {"isActive", [](QLHotKeyManagerClient& c) { EXPECT_TRUE(c.isActive()); }},
    };
    // The capture's switches are set before the client's threads start.
    qltest::LogCapture switches;
    QLHotKeyManagerClient client;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.operation);
        const int killed = killDaemonOf(client);
        qltest::LogCapture capture;
        c.use(client);
        const std::string log = capture.stop();
        EXPECT_NE(log.find("ERROR: hotkey daemon exited with status 9"), std::string::npos) << log;
        EXPECT_EQ(log.find("no hotkey daemon"), std::string::npos) << log;
        EXPECT_GT(client.daemonProcessId(), 0);
        EXPECT_NE(client.daemonProcessId(), killed);
        EXPECT_NE(client.queueId(), -1);
    }
    // The new daemon's presses reach the client's callbacks.
    hotkeytest::Fired fired;
    addAndPress(client, fired, "F5", "after", [this](const std::vector<std::string>& a) { xdotool(a); });
}

TEST_F(HotKeyClientTest, DaemonLostWithItsXServerIsStartedAgainOnTheNextUse) {
    qltest::LogCapture switches;  // set before the client's threads start
    QLHotKeyManagerClient client;
    const int lost = client.daemonProcessId();
    ASSERT_GT(lost, 0);
    ASSERT_TRUE(client.addHotKey("F5", false, true, false, false, "f5"));
    x_.reset();
    // The daemon ends with its display, taking its queue along.
    ASSERT_TRUE(childEnded(lost));
    startServer();
    if (HasFatalFailure()) return;
    qltest::LogCapture capture;
    hotkeytest::Fired fired;
    addAndPress(client, fired, "F6", "f6", [this](const std::vector<std::string>& a) { xdotool(a); });
    const std::string log = capture.stop();
    EXPECT_NE(log.find("ERROR: hotkey daemon exited with status 256"), std::string::npos) << log;
    EXPECT_NE(client.daemonProcessId(), lost);
}

TEST_F(HotKeyClientTest, SecondFrontEndOfTheUserGetsAnErrorAndTheFirstKeepsItsHotKeys) {
    // The first front end is a child process; it reports its daemon's pid,
    // then one byte per press of its hotkey.
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t first = ::fork();
    if (first == 0) {
        ::close(report[0]);
        QLHotKeyManagerClient client;
        {
            boost::lock_guard<boost::recursive_mutex> guard(client.lock());
            client.callbacks()["f5"].emplace_back(&report, [&](const QLHotKeyManager&, const std::string&) {
                const char pressed = 'p';
                if (::write(report[1], &pressed, 1) != 1) ::_exit(1);
            });
        }
        const int daemon = client.addHotKey("F5", false, true, false, false, "f5") ? client.daemonProcessId() : -1;
        if (::write(report[1], &daemon, sizeof daemon) != sizeof daemon) ::_exit(1);
        for (;;) ::pause();
    }
    ::close(report[1]);
    struct EndFirst {
        pid_t pid;
        ~EndFirst() {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    } endFirst{first};
    int firstDaemon = -1;
    ASSERT_EQ(::read(report[0], &firstDaemon, sizeof firstDaemon), static_cast<ssize_t>(sizeof firstDaemon));
    ASSERT_GT(firstDaemon, 0);

    qltest::LogCapture capture;
    {
        QLHotKeyManagerClient second;
        EXPECT_EQ(second.daemonProcessId(), -1);
        EXPECT_FALSE(second.addHotKey("F6", false, true, false, false, "f6"));
        EXPECT_FALSE(second.isActive());
        // No daemon of its own was started: the children are the X server
        // and the first front end.
        std::istringstream children(childrenOfThisProcess());
        const std::set<std::string> listed{std::istream_iterator<std::string>(children),
                                           std::istream_iterator<std::string>()};
        EXPECT_EQ(listed, (std::set<std::string>{std::to_string(x_->pid()), std::to_string(first)}));
    }
    const std::string log = capture.stop();
    EXPECT_NE(log.find("ERROR: hotkeys are held by another process: qlhotkeyd PID " + std::to_string(firstDaemon)),
              std::string::npos)
        << log;

    xdotool({"key", "ctrl+F5"});
    struct pollfd in = {report[0], POLLIN, 0};
    ASSERT_EQ(::poll(&in, 1, 20000), 1) << "the first front end's hotkey did not fire";
    char pressed = 0;
    EXPECT_EQ(::read(report[0], &pressed, 1), 1);
    EXPECT_EQ(pressed, 'p');
    ::close(report[0]);
}

TEST_F(HotKeyClientTest, QueueRemovedUnderAWaitingClientGivesMinusThreeSilently) {
    qltest::LogCapture switches;  // set before the client's threads start
    QLHotKeyManagerClient client;
    const int pid = client.daemonProcessId();
    ASSERT_GT(pid, 0);
    ASSERT_EQ(::kill(pid, SIGSTOP), 0);
    // Stopped for sure before the request goes: a daemon woken in its
    // receive by the signal could still take it.
    ASSERT_TRUE(waitUntil([&] { return processState(pid) == 'T'; }, seconds(20)));
    qltest::LogCapture capture;
    hotkey_request_t ping;
    const size_t size = encodeHotKeyRequest(HOTKEY_PING, 0, "", "", ping);
    auto result = std::async(std::launch::async, [&] { return client._sendMessage(HOTKEY_PING, &ping, size); });
    // Whatever fails, the daemon runs on before the request is waited for.
    struct Continue {
        int pid;
        ~Continue() { ::kill(pid, SIGCONT); }
    } resume{pid};
    // The request waits in the queue until the queue goes.
    ASSERT_TRUE(waitUntil(
        [&] {
            struct msqid_ds state;
            return ::msgctl(client.queueId(), IPC_STAT, &state) == 0 && state.msg_qnum == 1;
        },
        seconds(20)));
    ASSERT_EQ(::msgctl(client.queueId(), IPC_RMID, nullptr), 0);
    EXPECT_EQ(result.get(), -3);
    ::kill(pid, SIGCONT);
    // The request itself says nothing (the listener, which waited on the
    // same queue, reports that it is gone).
    const std::string log = capture.stop();
    EXPECT_EQ(log.find("WARNING: msgrcv failure"), std::string::npos) << log;
    EXPECT_EQ(log.find("unable to send"), std::string::npos) << log;
}

TEST_F(HotKeyClientTest, DaemonEndsWithItsFrontEndAndFreesTheKeys) {
    int report[2];
    ASSERT_EQ(::pipe(report), 0);
    const pid_t frontEnd = ::fork();
    if (frontEnd == 0) {
        QLHotKeyManagerClient client;
        const int daemon = client.addHotKey("F5", false, true, false, false, "f5") ? client.daemonProcessId() : -1;
        if (::write(report[1], &daemon, sizeof daemon) != sizeof daemon) ::_exit(1);
        for (;;) ::pause();
    }
    ::close(report[1]);
    int daemon = -1;
    ASSERT_EQ(::read(report[0], &daemon, sizeof daemon), static_cast<ssize_t>(sizeof daemon));
    ::close(report[0]);
    ASSERT_GT(daemon, 0);
    ::kill(frontEnd, SIGKILL);
    ::waitpid(frontEnd, nullptr, 0);
    ASSERT_TRUE(waitUntil([&] { return processGone(daemon); }, seconds(20)));
    QLHotKeyManagerClient next;
    EXPECT_TRUE(next.addHotKey("F5", false, true, false, false, "f5"));
}

TEST_F(HotKeyClientTest, MissingDaemonFileLeavesAnInactiveClientWithoutChild) {
    const std::string path = daemonPath();
    ASSERT_EQ(::rename(path.c_str(), (path + ".away").c_str()), 0);
    qltest::LogCapture capture;
    {
        QLHotKeyManagerClient client;
        EXPECT_EQ(client.daemonProcessId(), -1);
        EXPECT_FALSE(client.isActive());
        client.removeAllHotKeys();
        EXPECT_FALSE(client.addHotKey("F5", false, true, false, false, "f5"));
        // The X server is the test's only child.
        EXPECT_EQ(childrenOfThisProcess(), std::to_string(x_->pid()));
    }
    ::rename((path + ".away").c_str(), path.c_str());
    const std::string log = capture.stop();
    const std::string error = "ERROR: Unable to launch qlhotkeyd - binary not found at " + path;
    EXPECT_NE(log.find(error), std::string::npos) << log;
    EXPECT_EQ(log.find("ERROR", log.find(error) + 1), std::string::npos) << log;
    EXPECT_NE(log.find("WARNING: no hotkey daemon - unable to send message 5"), std::string::npos) << log;
}

}  // namespace
