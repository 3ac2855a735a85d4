#include "HotKeyTesting.h"

#include <sched.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace hotkeytest {

const std::string& installRoot() {
    // Never destroyed: the clean-up at exit still needs it.
    static const std::string& root = *new std::string([] {
        // A child that runs this binary again (a death test) shares its
        // parent's root, which the parent removes.
        const char* inherited = std::getenv("QUELLORA_PATH");
        if (inherited && std::string(inherited).rfind("/tmp/qltest-hotkeys-", 0) == 0 &&
            ::access((std::string(inherited) + "/Vesk/bin/qlhotkeyd").c_str(), X_OK) == 0)
            return std::string(inherited);
        char path[] = "/tmp/qltest-hotkeys-XXXXXX";
        if (!::mkdtemp(path)) return std::string();
        const std::string r = path;
        // A release layout (<root>/Vesk/bin beside <root>/Vesk/lib64): a
        // daemon started with raised privileges ignores QUELLORA_PATH and
        // finds the same root from its own path.
        qltest::runCommand({"mkdir", "-p", r + "/Vesk/bin", r + "/Vesk/lib64"});
        qltest::runCommand({"cp", QLHOTKEYD_PATH, r + "/Vesk/bin/qlhotkeyd"});
        ::chmod(path, 0755);
        ::setenv("QUELLORA_PATH", r.c_str(), 1);
        const pid_t owner = ::getpid();
        static pid_t cleaner = owner;
        std::atexit([] {
            if (::getpid() == cleaner) qltest::runCommand({"rm", "-rf", installRoot()});
        });
        return r;
    }());
    return root;
}

std::string daemonPath() { return installRoot() + "/Vesk/bin/qlhotkeyd"; }

std::string missingHotKeyNeeds() {
    std::string why = qltest::missingRoot("a private IPC namespace");
    if (why.empty()) why = qltest::missingTool("Xvfb", "xvfb");
    if (why.empty()) why = qltest::missingTool("xdotool", "xdotool");
    return why;
}

void HotKeyFixture::SetUp() {
    QLTEST_SKIP_IF(missingHotKeyNeeds());
    installRoot();
    // Each test gets its own System V IPC namespace: the daemons of other
    // tests (and of the machine) never see its queues.
    ASSERT_EQ(::unshare(CLONE_NEWIPC), 0) << "unshare(CLONE_NEWIPC)";
}

void HotKeyFixture::TearDown() {
    x_.reset();
    ::unsetenv("DISPLAY");
}

void HotKeyFixture::startServer(bool withCookie) {
    x_ = std::make_unique<qltest::XServer>(withCookie);
    ASSERT_TRUE(x_->ok()) << x_->failure();
    ::setenv("DISPLAY", x_->display().c_str(), 1);
    if (withCookie) ::setenv("XAUTHORITY", x_->authorityFile().c_str(), 1);
}

void HotKeyFixture::xdotool(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {"xdotool"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    const qltest::CommandResult result = qltest::runCommand(argv);
    ASSERT_EQ(result.status, 0) << result.err;
}

qltest::CommandResult HotKeyFixture::xmodmap(const std::vector<std::string>& arguments) {
    std::vector<std::string> argv = {"xmodmap"};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    return qltest::runCommand(argv);
}

void Fired::record(const std::string& id) {
    // Told under the lock: a waiter that returns may end this object, which
    // it can only do once the lock is let go.
    std::lock_guard<std::mutex> guard(lock_);
    ids_.push_back(id);
    changed_.notify_all();
}

bool Fired::waitFor(const std::string& id, size_t wanted) {
    std::unique_lock<std::mutex> guard(lock_);
    return changed_.wait_for(guard, std::chrono::seconds(20),
                             [&] { return static_cast<size_t>(std::count(ids_.begin(), ids_.end(), id)) >= wanted; });
}

size_t Fired::count(const std::string& id) const {
    std::lock_guard<std::mutex> guard(lock_);
    return static_cast<size_t>(std::count(ids_.begin(), ids_.end(), id));
}

std::vector<std::string> Fired::order() const {
    std::lock_guard<std::mutex> guard(lock_);
    return ids_;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

long expectedQueueKey() {
    struct stat info;
    if (::stat(daemonPath().c_str(), &info) != 0) return -1;
    return static_cast<long>(
        static_cast<int>((info.st_ino & 0xffff) | ((info.st_dev & 0xff) << 16) | (static_cast<unsigned>('K') << 24)));
}

}  // namespace hotkeytest
