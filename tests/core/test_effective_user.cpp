/*
 * Checks a scoped switch of the effective user and group, both from outside and within the test
 * process. The identity change itself needs a process whose real user differs from its effective
 * one, so a probe is started that way and its tagged output lines are compared. The other tests
 * look at the lock held during a switch and at a switch to the ids already in force, neither of
 * which needs root.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <thread>

#include "Capabilities.h"
#include "Commands.h"
#include "Files.h"
#include "QLCore/QLEffectiveUser.h"
#include "QLCore/QLPlatform.h"
#include "TempDir.h"

using namespace Quellora;
using ::testing::HasSubstr;

namespace {

// The line of the probe's output that starts with the given tag.
std::string lineOf(const std::string& out, const std::string& tag) {
    // The space after the tag keeps "root" from matching the "root-again" line. If no line has the
    // tag, the result is empty and the caller's match fails.
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(tag + " ", 0) == 0) return line;
    return "";
}

}  // namespace

// Real user nobody, effective root: the switch acts as nobody inside and root
// after, and a log file is created as the real user.
TEST(EffectiveUser, SwitchesRealIdentities) {
    QLTEST_SKIP_IF(qltest::missingRoot("starting a process as real user nobody"));
    qltest::TempDir scratch;
    const std::string dir = scratch.path();
    // Opened to everybody, so that the probe acting as uid 65534 can create the sub directory for
    // its log file.
    ASSERT_EQ(chmod(dir.c_str(), 0777), 0);
    const std::string logFile = dir + "/sub/quellora.log";

    auto r = qltest::runCommand({QL_EXEC_AS_NOBODY_PATH, QL_CORE_PROBE_PATH, "identity", logFile});
    ASSERT_EQ(r.status, 0) << r.err;
    // /proc/self/status lists real, effective, saved and file-system ids.
    EXPECT_THAT(lineOf(r.out, "start"), HasSubstr("Uid:\t65534\t0\t0\t0"));
    EXPECT_THAT(lineOf(r.out, "root"), HasSubstr("Uid:\t65534\t0\t0\t0"));
    // During the switch the effective and file-system ids change while the saved id stays 0, which
    // is what allows the return to root afterwards.
    EXPECT_THAT(lineOf(r.out, "user"), HasSubstr("Uid:\t65534\t65534\t0\t65534"));
    EXPECT_THAT(lineOf(r.out, "user"), HasSubstr("Gid:\t65534\t65534\t0\t65534"));
    EXPECT_THAT(lineOf(r.out, "root-again"), HasSubstr("Uid:\t65534\t0\t0\t0"));
    EXPECT_THAT(lineOf(r.out, "after"), HasSubstr("Gid:\t65534\t0\t0\t0"));
    EXPECT_THAT(lineOf(r.out, "end"), HasSubstr("Uid:\t65534\t0\t0\t0"));

    struct stat st;
    ASSERT_EQ(stat(logFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
    EXPECT_THAT(qltest::readFile(logFile), HasSubstr("ERROR: entry in the log file  [ql_core_probe:"));
}

TEST(EffectiveUser, HoldsTheLockForItsLife) {
    bool lockedElsewhere = true;
    {
        QLEffectiveUser hold;
        std::thread other([&] {
            // The attempt has to come from another thread, as the owning thread may take the lock
            // again. If it does succeed, the lock is released at once so that a failure here
            // cannot block later tests.
            lockedElsewhere = !QLEffectiveUser::idLock_.try_lock();
            if (!lockedElsewhere) QLEffectiveUser::idLock_.unlock();
        });
        // Joining first makes the plain bool safe to read without further synchronisation.
        other.join();
        EXPECT_TRUE(lockedElsewhere);
        // The same thread may nest switches.
        QLEffectiveUser nested(geteuid(), getegid());
    }
    std::thread after([&] {
        lockedElsewhere = !QLEffectiveUser::idLock_.try_lock();
        if (!lockedElsewhere) QLEffectiveUser::idLock_.unlock();
    });
    after.join();
    EXPECT_FALSE(lockedElsewhere);
}

TEST(EffectiveUser, SwitchToCurrentIdsChangesNothing) {
    const uid_t euid = geteuid();
    const gid_t egid = getegid();
    {
        QLEffectiveUser same(euid, egid);
        EXPECT_EQ(geteuid(), euid);
        EXPECT_EQ(getegid(), egid);
    }
    EXPECT_EQ(geteuid(), euid);
    EXPECT_EQ(getegid(), egid);
}
