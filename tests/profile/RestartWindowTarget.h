// The restart-window fixture (fixtures/restart_window_target.c) built and
// run for a test: its worker thread sleeps in a read made through a stub on
// a page the target hands out only when told, so that a worker let go inside
// its read waits for that page on its way back into the call, after the
// kernel has set the call to start again. A signal sent then must end the
// read as the handler asks: with EINTR ("returned -4") unless the handler
// asked for SA_RESTART, started again and given the byte written with the
// page ("returned 1") if it did.
#ifndef QLTESTS_PROFILE_RESTARTWINDOWTARGET_H
#define QLTESTS_PROFILE_RESTARTWINDOWTARGET_H

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "FixturePrograms.h"
#include "TempDir.h"
#include "WaitUntil.h"

namespace ProfileTest {

// A handler of the worker's signal and what its read must return.
struct RestartWindowCase {
    const char* name;
    const char* handler;
    const char* returned;
};

// The two handlers, for ::testing::ValuesIn.
inline const RestartWindowCase kRestartWindowCases[] = {{"EndingTheCall", "norestart", "returned -4\n"},
                                                        {"StartingItAgain", "restart", "returned 1\n"}};

inline std::string RestartWindowCaseName(const ::testing::TestParamInfo<RestartWindowCase>& info) {
    return info.param.name;
}

class RestartWindowTarget {
public:
    // Builds and starts the target with the case's handler; error() or
    // skipReason() tell why there is none.
    explicit RestartWindowTarget(const RestartWindowCase& param) : param_(param) {
        const std::string program = dir_.path() + "/restart_window";
        error_ = Compile({"-O1", "-pthread", "-o", program, FixtureSource("restart_window_target.c")});
        if (!error_.empty()) return;
        target_.reset(new FixtureProgram(program, {param.handler}, dir_.path()));
        error_ = target_->error();
        if (!error_.empty()) return;
        const std::string ready = target_->report();
        if (ready.find("skip:") != std::string::npos) {
            skipReason_ = ready;
            return;
        }
        worker_ = std::atoi(ready.c_str() + ready.find("ready ") + 6);
        if (worker_ <= 0) error_ = "no worker in the report: " + ready;
    }

    const std::string& error() const { return error_; }
    const std::string& skipReason() const { return skipReason_; }
    int pid() const { return target_->pid(); }
    int worker() const { return worker_; }

    // Once the worker, let go inside its read, waits on its way back (and
    // `waiting` longer): sends it the signal, then has the page and the
    // byte given, and checks what the read returned.
    void expectTheSignalHandledAsAsked(std::chrono::milliseconds waiting = std::chrono::milliseconds(0)) const {
        ASSERT_TRUE(qltest::waitUntil([&] { return target_->report().find("fault") != std::string::npos; },
                                      std::chrono::seconds(10)))
            << "the worker never went back for its read: " << target_->report();
        std::this_thread::sleep_for(waiting);
        ASSERT_EQ(syscall(SYS_tgkill, pid(), worker_, SIGUSR1), 0);
        ASSERT_TRUE(qltest::waitUntil([&] { return target_->report().find("handled") != std::string::npos; },
                                      std::chrono::seconds(10)))
            << target_->report();
        ASSERT_EQ(::kill(pid(), SIGUSR2), 0);
        ASSERT_TRUE(qltest::waitUntil([&] { return target_->report().find("returned") != std::string::npos; },
                                      std::chrono::seconds(10)))
            << target_->report();
        EXPECT_NE(target_->report().find(param_.returned), std::string::npos) << target_->report();
    }

private:
    RestartWindowCase param_;
    qltest::TempDir dir_;
    std::unique_ptr<FixtureProgram> target_;
    std::string error_;
    std::string skipReason_;
    int worker_ = 0;
};

}  // namespace ProfileTest

#endif
