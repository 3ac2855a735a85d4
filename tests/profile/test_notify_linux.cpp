// The Linux task-exit notifier: unavailable on a machine without the notify
// driver; over a stand-in control directory (its buffer a FIFO the test
// writes records into) it registers what a session recorded at stop, drops
// it at abort, reports a driver it cannot enable or disable, overflows and
// corrupt streams, and gives up on a read thread that is never woken
// without touching its buffer again.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <string>

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include "LinuxTargets.h"
#include "LogCapture.h"
#include "ProfileTestSupport.h"
#include "QLCore/QLErrorManager.h"
#include "QLCore/QLException.h"
#include "QLCore/QLPlatform.h"
#include "QLCore/QLSystemId.h"
#include "QLProfile/QLNotifyLinux.h"
#include "QLProfile/QLProcess.h"
#include "QLProfile/QLProfileErrorIds.h"
#include "StandInDriver.h"
#include "TaskExitStream.h"
#include "TempDir.h"
#include "WaitUntil.h"

using namespace Quellora;
using standin::TaskExitStream;

namespace {

class AvailableNotifyDriver : public standin::NotifyDriver {
public:
    using standin::NotifyDriver::NotifyDriver;
    bool isAvailable() const override { return true; }
};

bool RegisteredProcess(int pid, uint64_t startSeconds) {
    const QLProcessId& id = QLProcessId::uniqueProcessId(
        QLSystemId::currentSystemId(), pid, LocalMachineBootTime() + boost::posix_time::seconds(startSeconds));
    return static_cast<bool>(QLProcess::processWithId(id, false, false));
}

class NotifyLinuxTest : public ProfileTest::ProfileRegistryTest {
protected:
    void SetUp() override {
        savedDriver_ = QLNotifyDriverLinux::defaultDriver();
        savedTemp_ = GetTempDirectory();
        ASSERT_TRUE(standin::makeNotifyControlDirectory(root));
        ASSERT_EQ(::mkdir((root + "/stats").c_str(), 0755), 0);
        ASSERT_TRUE(standin::writeText(root + "/stats/event_lost_overflow", "0\n"));
        ASSERT_TRUE(SetTempDirectory(temp.path()));
        driver.reset(new AvailableNotifyDriver(root));
        QLNotifyDriverLinux::defaultDriver() = driver;
        cookies.cookie("/usr/bin/sleep");
        cookies.install(*driver->filesystem());
    }
    void TearDown() override {
        QLNotifyDriverLinux::defaultDriver() = savedDriver_;
        SetTempDirectory(savedTemp_);
        ProfileTest::ProfileRegistryTest::TearDown();
    }

    // Writes to the driver's buffer as the driver would.
    void feed(const std::string& bytes) {
        const int fd = ::open((root + "/buffer").c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
        ::close(fd);
    }
    TaskExitStream record(int pid, uint64_t startSeconds) {
        TaskExitStream stream;
        stream.task(pid, pid, {startSeconds, 0}, {startSeconds + 1, 0},
                    {{0x400000, 0x410000, 0x1004, cookies.cookie("/usr/bin/sleep")}});
        return stream;
    }
    std::set<std::string> tempFiles() const {
        std::set<std::string> files;
        for (const auto& entry : boost::filesystem::directory_iterator(temp.path()))
            files.insert(entry.path().string());
        return files;
    }
    std::set<std::string> sessionWarnings(const QLNotify& notify) const {
        QLErrorManager errors;
        notify.getSessionErrors(errors, false);
        std::set<std::string> ids(errors.warningIds().begin(), errors.warningIds().end());
        ids.insert(errors.errorIds().begin(), errors.errorIds().end());
        return ids;
    }

    qltest::TempDir dir;
    qltest::TempDir temp;
    const std::string root = dir.file("qlnotify");
    boost::shared_ptr<AvailableNotifyDriver> driver;
    standin::CookieTable cookies;

private:
    boost::shared_ptr<QLNotifyDriverLinux> savedDriver_;
    std::string savedTemp_;
};

}  // namespace

TEST(NotifyLinux, UnavailableOnThisMachine) {
    const boost::shared_ptr<QLNotifyDriverLinux>& driver = QLNotifyDriverLinux::defaultDriver();
    if (driver && driver->isAvailable()) GTEST_SKIP() << "this machine has the notify driver";
    std::string log = qltest::LogCapture::during([] {
        QLNotifyLinux notify;
        EXPECT_TRUE(notify.start());
        EXPECT_FALSE(notify.isActive());
        EXPECT_TRUE(notify.stop());
        EXPECT_TRUE(notify.abort());
        QLErrorManager errors;
        notify.getSessionErrors(errors, false);
        EXPECT_EQ(errors.warningCount() + errors.errorCount(), 0u);
    });
    EXPECT_EQ(log, "");
    EXPECT_EQ(QLNotify::defaultNotify().get(), QLNotify::defaultNotify().get());
    EXPECT_TRUE(QLNotify::defaultNotify());
}

TEST(NotifyLinux, TextsAndTagNames) {
    QLNotifyLinux notify;
    std::ostringstream out;
    EXPECT_TRUE(notify.getErrorMessage(out, QLNotifyLinuxErrorFailedToStop));
    EXPECT_EQ(out.str(), "Failed to stop monitoring of exit notifications.");
    EXPECT_STREQ(QLNotifyLinux::_getTagName(1), "RECORD_BEGIN");
    EXPECT_STREQ(QLNotifyLinux::_getTagName(9), "UNKNOWN (0x9)");
}

TEST_F(NotifyLinuxTest, RecordsOfASessionRegisterAtStop) {
    QLNotifyLinux notify;
    const int pid = standin::EndedPid();
    ASSERT_TRUE(notify.start());
    EXPECT_TRUE(notify.isActive());
    EXPECT_EQ(tempFiles().size(), 1u);
    EXPECT_EQ(ProfileTest::ReadFile(root + "/enable"), "1");
    feed(record(pid, 10).bytes());
    const auto before = std::chrono::steady_clock::now();
    EXPECT_TRUE(notify.stop());
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
    EXPECT_FALSE(notify.isActive());
    EXPECT_EQ(ProfileTest::ReadFile(root + "/enable"), "0");
    EXPECT_TRUE(RegisteredProcess(pid, 10));
    EXPECT_TRUE(sessionWarnings(notify).empty());
    EXPECT_TRUE(tempFiles().empty());
    EXPECT_TRUE(notify.stop());  // idle: nothing more

    // A session that is aborted registers nothing.
    ASSERT_TRUE(notify.start());
    feed(record(pid, 20).bytes());
    EXPECT_TRUE(notify.abort());
    EXPECT_FALSE(RegisteredProcess(pid, 20));
    EXPECT_TRUE(tempFiles().empty());
}

TEST_F(NotifyLinuxTest, OverflowAndCorruptStreamsAreReported) {
    QLNotifyLinux notify;
    const int pid = standin::EndedPid();
    ASSERT_TRUE(standin::writeText(root + "/stats/event_lost_overflow", "3\n"));
    ASSERT_TRUE(notify.start());
    TaskExitStream stream = record(pid, 30);
    stream.raw(0x1234);
    feed(stream.bytes());
    qltest::LogCapture::during([&] { EXPECT_TRUE(notify.stop()); });
    EXPECT_EQ(sessionWarnings(notify),
              (std::set<std::string>{QLNotifyWarningBufferOverflow, QLNotifyWarningBufferCorrupt}));
    EXPECT_TRUE(RegisteredProcess(pid, 30));
    // A new session starts without them.
    ASSERT_TRUE(notify.start());
    EXPECT_TRUE(sessionWarnings(notify).empty());
    qltest::LogCapture::during([&] { notify.abort(); });
    EXPECT_TRUE(tempFiles().empty());
}

TEST_F(NotifyLinuxTest, AnEmptyFirstReadDoesNotHangStart) {
    ASSERT_EQ(::unlink((root + "/buffer").c_str()), 0);
    ASSERT_TRUE(standin::writeText(root + "/buffer", ""));
    QLNotifyLinux notify;
    // The flush requests land in the file and are read again: what they
    // make of the records is not this test's concern.
    qltest::LogCapture capture;
    for (int round = 0; round < 20; ++round) {
        ASSERT_TRUE(notify.start());
        EXPECT_TRUE(notify.stop());
    }
    EXPECT_TRUE(tempFiles().empty());
}

TEST_F(NotifyLinuxTest, ADriverThatCannotBeSwitched) {
    ASSERT_EQ(::unlink((root + "/enable").c_str()), 0);
    ASSERT_EQ(::mkdir((root + "/enable").c_str(), 0755), 0);
    QLNotifyLinux notify;
    std::string log = qltest::LogCapture::during([&] { EXPECT_FALSE(notify.start()); });
    EXPECT_NE(log.find("ERROR: failed to enable monitoring of task exits"), std::string::npos) << log;
    EXPECT_TRUE(notify.isActive());  // half started: stop ends it
    log = qltest::LogCapture::during([&] { EXPECT_TRUE(notify.stop()); });
    EXPECT_NE(log.find("ERROR: failed to disable monitoring of task exits"), std::string::npos) << log;
    EXPECT_FALSE(notify.isActive());
    EXPECT_EQ(sessionWarnings(notify), (std::set<std::string>{QLNotifyLinuxErrorFailedToStop}));
    EXPECT_THROW(notify.abort(), QLException);
    EXPECT_TRUE(tempFiles().empty());
}

// With a dump file the flush request does not wake the read thread: stop
// gives up on it after 10 s, leaves its buffer to it, and the next session
// records through a new one.
TEST_F(NotifyLinuxTest, AReadThreadNeverWokenIsLeftBehind) {
    ASSERT_TRUE(standin::writeText(root + "/dump", "0\n"));
    QLNotifyLinux notify;
    const int pid = standin::EndedPid();
    ASSERT_TRUE(notify.start());
    const std::set<std::string> first = tempFiles();
    ASSERT_EQ(first.size(), 1u);
    std::string log = qltest::LogCapture::during([&] { EXPECT_TRUE(notify.stop()); });
    EXPECT_NE(log.find("WARNING: failed to join read buffer thread"), std::string::npos) << log;
    EXPECT_EQ(sessionWarnings(notify), (std::set<std::string>{QLNotifyLinuxErrorFailedToStop}));
    EXPECT_EQ(tempFiles(), first);  // the thread still holds its file

    ASSERT_TRUE(notify.start());
    EXPECT_EQ(tempFiles().size(), 2u);
    // Wake the old reader with records that mean nothing to either session
    // until it has ended and removed its file.
    TaskExitStream empty;
    empty.mark(1).mark(6);
    EXPECT_TRUE(qltest::waitUntil(
        [&] {
            feed(empty.bytes());
            return tempFiles().count(*first.begin()) == 0;
        },
        std::chrono::seconds(10)));
    feed(record(pid, 40).bytes());
    ASSERT_EQ(::unlink((root + "/dump").c_str()), 0);
    EXPECT_TRUE(notify.stop());
    EXPECT_TRUE(RegisteredProcess(pid, 40));
    EXPECT_TRUE(tempFiles().empty());
}
