/*
 * Gives each test a private place for the scripting queues and a child process that serves them.
 * SetUp has to run first: it moves the test process into its own mount namespace and clears
 * leftovers, and ScriptPeer then creates its log and queues there. The constructor blocks until
 * the child says ready; the child logs each request, and requests() parses that log. stop() kills
 * the child and removes both queues, while the log stays until the destructor.
 */
#include "ScriptPeer.h"

#include "QLVeskScript/QLScriptProtocol.h"

#include <boost/interprocess/ipc/message_queue.hpp>

#include <errno.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace bi = boost::interprocess;

namespace qltest {

namespace {

// The top directory under /tmp that holds path ("/tmp/x" for "/tmp/x/y"), or
// "" when path is not under /tmp.
std::string topUnderTmp(const std::string& path) {
    if (path.compare(0, 5, "/tmp/") != 0) return "";
    const std::string::size_type end = path.find('/', 5);
    return end == std::string::npos ? path : path.substr(0, end);
}

// Empty when the process now has private /tmp and /dev/shm, else the reason.
// A build or source tree that lies under /tmp (a checkout there) stays
// reachable: its top directory is held open before the fresh /tmp hides it
// and bound back at the same path.
std::string makePrivateTmp() {
    if (::geteuid() != 0) return "a private /tmp and /dev/shm for the scripting queues need root";
    if (::unshare(CLONE_NEWNS) != 0) return std::string("unshare(CLONE_NEWNS) failed: ") + strerror(errno);
    // A new namespace can still pass mount events on to its parent; without this step the tmpfs
    // mounts below could also appear outside the test.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return std::string("making / private failed: ") + strerror(errno);
    std::vector<std::pair<std::string, int>> kept;
    // A shared top directory is kept once: with /tmp/x/build and /tmp/x/src, a second mkdir of
    // /tmp/x below would fail.
    for (const std::string& tree : {std::string(QL_TEST_BINARY_DIR), std::string(QL_TEST_SOURCE_DIR)}) {
        const std::string top = topUnderTmp(tree);
        bool known = top.empty();
        for (const auto& entry : kept) known = known || entry.first == top;
        if (known) continue;
        const int fd = ::open(top.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return "cannot open " + top + ": " + strerror(errno);
        kept.emplace_back(top, fd);
    }
    for (const char* dir : {"/tmp", "/dev/shm"}) {
        if (::mount("tmpfs", dir, "tmpfs", 0, "mode=1777") != 0)
            return std::string("tmpfs on ") + dir + " failed: " + strerror(errno);
    }
    for (const auto& entry : kept) {
        // The descriptor still refers to the directory that the new tmpfs covers, so its /proc
        // link serves as bind source where the plain path no longer leads there.
        const std::string held = "/proc/self/fd/" + std::to_string(entry.second);
        if (::mkdir(entry.first.c_str(), 0755) != 0 ||
            ::mount(held.c_str(), entry.first.c_str(), nullptr, MS_BIND | MS_REC, nullptr) != 0)
            return "binding " + entry.first + " back failed: " + strerror(errno);
        ::close(entry.second);
    }
    return "";
}

const std::string& privateTmpProblem() {
    // The static runs makePrivateTmp once per process and keeps its result, so after a failure
    // each test is skipped for the same reason.
    static const std::string problem = makePrivateTmp();
    return problem;
}

}  // namespace

void ScriptTest::SetUp() {
    // The skip returns from SetUp, so without a private /dev/shm the removals below cannot hit the
    // queues of a real profiler.
    if (!privateTmpProblem().empty()) GTEST_SKIP() << privateTmpProblem();
    // Each test starts with no queues and no lock file.
    bi::message_queue::remove(QL_SCRIPT_SEND_QUEUE);
    bi::message_queue::remove(QL_SCRIPT_RECEIVE_QUEUE);
    ::unlink(QL_SCRIPT_LOCK_PATH);
}

ScriptPeer::ScriptPeer(const std::vector<std::string>& answers, const std::vector<std::string>& extra,
                       const std::vector<std::string>& runAs) {
    char pattern[] = "/tmp/ql_script_peer_log.XXXXXX";
    const int fd = ::mkstemp(pattern);
    if (fd < 0) throw std::runtime_error("no log file for the stand-in");
    // A stand-in of another user writes it too.
    ::fchmod(fd, 0666);
    ::close(fd);
    logPath_ = pattern;
    std::vector<std::string> args = runAs;
    for (const std::string& a : {std::string(QL_SCRIPT_PEER_PATH), std::string("--log"), logPath_}) args.push_back(a);
    for (const std::string& a : answers) {
        args.push_back("--reply");
        args.push_back(a);
    }
    args.insert(args.end(), extra.begin(), extra.end());
    int out[2];
    // Close-on-exec leaves the started program just its copy on descriptor 1. If it dies early,
    // the pipe closes and the read below ends instead of waiting forever.
    if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    if (pid_ == 0) {
        ::dup2(out[1], 1);
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    // Wait for "ready": the queues exist from then on.
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    // A failed exec exits with 127 and prints nothing, so line is empty here.
    if (line != "ready") throw std::runtime_error("the stand-in did not start");
}

ScriptPeer::~ScriptPeer() {
    stop();
    ::unlink(logPath_.c_str());
}

void ScriptPeer::stop() {
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        int status;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        // Lets the destructor call stop() again without signalling an id that may have been
        // reused.
        pid_ = -1;
    }
    bi::message_queue::remove(QL_SCRIPT_SEND_QUEUE);
    bi::message_queue::remove(QL_SCRIPT_RECEIVE_QUEUE);
}

std::vector<PeerRequest> ScriptPeer::requests() const {
    std::vector<PeerRequest> result;
    std::ifstream in(logPath_);
    // Read from the start on each call, which also works after stop().
    PeerRequest r;
    while (in >> r.kind >> r.sender >> r.value >> r.targetState) result.push_back(r);
    return result;
}

long replyQueueCount() {
    try {
        bi::message_queue replies(bi::open_only, QL_SCRIPT_RECEIVE_QUEUE);
        return static_cast<long>(replies.get_num_msg());
    } catch (const bi::interprocess_exception&) {
        return -1;
    }
}

std::vector<std::string> asNobody(std::string& why) {
    if (::geteuid() != 0) {
        why = "running a program as another user needs root";
        return {};
    }
    for (const char* dir : {"/usr/bin/", "/bin/", "/usr/sbin/", "/sbin/"}) {
        const std::string path = std::string(dir) + "setpriv";
        if (::access(path.c_str(), X_OK) == 0) return {path, "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
    }
    why = "setpriv (util-linux) is not installed";
    return {};
}

// Everything the calls in `body` write to standard error.
std::string stderrOf(const std::function<void()>& body) {
    // Keeps earlier output out of the capture; the flush after body pushes its text into the file
    // before descriptor 2 is restored.
    fflush(stderr);
    char path[] = "/tmp/ql_script_stderr.XXXXXX";
    const int fd = ::mkstemp(path);
    const int saved = ::dup(2);
    ::dup2(fd, 2);
    body();
    fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ::close(fd);
    ::unlink(path);
    return text;
}

}  // namespace qltest
