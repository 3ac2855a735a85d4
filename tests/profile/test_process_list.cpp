// The process list, run by a probe alone in a PID namespace of the test (so
// that only the probe and its children are seen): which updates notify, an
// automatic update noticing an exit, and destruction under a running timer.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

#include "Capabilities.h"
#include "Commands.h"
#include "Text.h"

namespace {

// The probe's "key rest-of-line" output lines.
std::map<std::string, std::string> fields(const std::string& out) {
    std::map<std::string, std::string> result;
    for (const std::string& line : qltest::lines(out)) {
        const std::string::size_type blank = line.find(' ');
        if (blank != std::string::npos) result[line.substr(0, blank)] = line.substr(blank + 1);
    }
    return result;
}

}  // namespace

TEST(ProcessList, NotificationsInOwnPidNamespace) {
    QLTEST_SKIP_IF(qltest::missingMountNamespaces());
    QLTEST_SKIP_IF(qltest::missingTool("unshare", "util-linux"));
    const qltest::CommandResult run =
        qltest::runCommand({"unshare", "-p", "-f", "-m", "--mount-proc", QL_PROCESS_PROBE_PATH, "list"});
    ASSERT_EQ(run.status, 0) << run.out << run.err;
    std::map<std::string, std::string> got = fields(run.out);

    EXPECT_EQ(got["initial-interval"], "1");
    // First update: changed, one notification, the observer already sees the
    // new set; the namespace holds the probe and its one child.
    EXPECT_EQ(got["first"], "1 1 1 2");
    // Nothing started or ended: no change, nobody notified.
    EXPECT_EQ(got["second"], "0 1");
    // One child ended and another started: the count stayed at 2, yet the
    // update notifies; the set holds the new child and not the old one.
    EXPECT_EQ(got["swap"], "1 2 2 2 01");
    // A throwing observer between two counting ones: both counted.
    EXPECT_EQ(got["throwing"], "1 4");
    EXPECT_EQ(got["interval"], "0.2");
    const int noticedMs = std::atoi(got["auto-ms"].c_str());
    EXPECT_GE(noticedMs, 0) << "the automatic update never noticed the exit";
    EXPECT_LE(noticedMs, 2000);
    EXPECT_EQ(got["stopped-interval"], "0");
    // Stopped: a new child stays unseen, nobody is notified.
    EXPECT_EQ(got["stopped"], "0 0");
    // Observers ran while the timers did, and none after its list was gone.
    EXPECT_EQ(got["destroyed"], "1 0");
}
