// qlhotkeyd without a usable display: as an ordinary user it gives up at
// once; as root started by another user, it lets root onto the display
// through xhost run as that user, then serves.
#include <fcntl.h>
#include <signal.h>
#include <sched.h>
#include <sys/ipc.h>
#include <sys/mount.h>
#include <sys/msg.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "HotKeyTesting.h"
#include "QLHotKeyProtocol.h"
#include "WaitUntil.h"

namespace {

using namespace Quellora;
using hotkeytest::daemonPath;
using hotkeytest::RawClient;
using hotkeytest::readFile;

class HotKeyDaemonTest : public hotkeytest::HotKeyFixture {};

TEST_F(HotKeyDaemonTest, WithoutDisplayAnOrdinaryUserGetsOneErrorAndStatusOne) {
    QLTEST_SKIP_IF(qltest::missingTool("setpriv", "util-linux"));
    const qltest::CommandResult r =
        qltest::runCommand({"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", daemonPath(), "ignored"},
                           {{"DISPLAY", std::nullopt}});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("ERROR: failed to open display - X may not be running"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("xhost"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("WARNING"), std::string::npos) << r.err;
}

TEST_F(HotKeyDaemonTest, RootStartedByAnotherUserIsLetOntoTheDisplayThroughXhostAsThatUser) {
    QLTEST_SKIP_IF(qltest::missingTool("setpriv", "util-linux"));
    QLTEST_SKIP_IF(qltest::missingTool("xhost", "x11-xserver-utils"));
    QLTEST_SKIP_IF(qltest::missingMountNamespaces());
    startServer(/*withCookie=*/true);
    // The user 65534 may read the cookie (root's daemon is not given it).
    ASSERT_EQ(::chmod(x_->authorityFile().c_str(), 0644), 0);
    qltest::TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const std::string record = dir.file("record"), realXhost = dir.file("real-xhost"), standIn = dir.file("xhost");
    ASSERT_EQ(qltest::runCommand({"cp", "/usr/bin/xhost", realXhost}).status, 0);
    {
        std::ofstream script(standIn);
        script << "#!/bin/sh\n"
               << "echo \"$(id -ru) $(id -u) $(id -rg) $*\" >> " << record << "\n"
               << "XAUTHORITY=" << x_->authorityFile() << " exec " << realXhost << " \"$@\"\n";
    }
    ASSERT_EQ(::chmod(standIn.c_str(), 0755), 0);
    { std::ofstream(record).flush(); }
    ASSERT_EQ(::chmod(record.c_str(), 0666), 0);
    const std::string out = dir.file("out"), err = dir.file("err");

    const pid_t daemon = ::fork();
    if (daemon == 0) {
        // The stand-in lies over /usr/bin/xhost in this child's own mount
        // namespace only.
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount(standIn.c_str(), "/usr/bin/xhost", nullptr, MS_BIND, nullptr) != 0)
            ::_exit(125);
        // Started set-id, the daemon ignores QUELLORA_PATH and takes an
        // installed product at the default root before its own path: there,
        // the test's install stands in for it, so that the daemon names its
        // queue after the file the test names it after.
        if (::access("/opt/quellora", F_OK) == 0 &&
            ::mount(hotkeytest::installRoot().c_str(), "/opt/quellora", nullptr, MS_BIND, nullptr) != 0)
            ::_exit(125);
        const int in = ::open("/dev/null", O_RDONLY);
        const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::dup2(in, 0);
        ::dup2(o, 1);
        ::dup2(e, 2);
        ::setenv("XAUTHORITY", "/nonexistent/.Xauthority", 1);
        const std::string path = daemonPath();
        ::execl("/usr/bin/setpriv", "setpriv", "--ruid=65534", "--euid=0", path.c_str(), nullptr);
        ::_exit(127);
    }
    ASSERT_GT(daemon, 0);
    struct Reaper {
        pid_t pid;
        ~Reaper() {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    } reaper{daemon};

    // The daemon serves the queue once it has a display.
    RawClient raw;
    ASSERT_TRUE(raw.connect(daemon)) << readFile(err);
    ASSERT_EQ(raw.request(HOTKEY_ADD, RawClient::addBody(HOTKEY_CTRL, "F5", "pressed")), 1);
    xdotool({"key", "ctrl+F5"});
    EXPECT_EQ(raw.event(), "pressed");

    // xhost ran once, as the starting user and group alone (setpriv kept
    // the real group 0), admitting root only.
    EXPECT_EQ(readFile(record), "65534 65534 0 +si:localuser:root\n");
    EXPECT_NE(readFile(err).find("WARNING: failed to open display - attempting to add local:root via xhost"),
              std::string::npos)
        << readFile(err);
    EXPECT_NE(readFile(out).find("localuser:root being added to access control list"), std::string::npos)
        << readFile(out);
}

}  // namespace
