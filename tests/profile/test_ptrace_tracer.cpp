// The ptrace tracer thread runs each job at the scheduling policy and
// priority of the thread that handed it over, as the kernel reports them
// for the tracer thread while the job runs; and a tracee that dies in its
// hands does not keep its process's end from its parent.
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "Capabilities.h"
#include "FixturePrograms.h"
#include "ProcTasks.h"
#include "QLPtraceTracerLinux.h"
#include "RestartWindowTarget.h"
#include "TempDir.h"
#include "WaitUntil.h"
#include "WorkloadTargets.h"

using namespace Quellora;

namespace {

struct SchedulingCase {
    const char* name;
    int policy;
    int priority;  // -1: the policy's highest
};

void PrintTo(const SchedulingCase& param, std::ostream* os) { *os << param.name; }

class PtraceTracerSchedulingTest : public ::testing::TestWithParam<SchedulingCase> {};

TEST_P(PtraceTracerSchedulingTest, AJobRunsAtTheSchedulingOfTheThreadThatAsked) {
    const SchedulingCase& param = GetParam();
    sched_param wanted;
    std::memset(&wanted, 0, sizeof wanted);
    wanted.sched_priority = param.priority < 0 ? sched_get_priority_max(param.policy) : param.priority;
    int refused = 0;
    int policy = -1;
    sched_param seen;
    std::memset(&seen, 0, sizeof seen);
    // From a thread of its own, so this one's scheduling stays as it is;
    // twice, so that a change back after another policy is seen too.
    std::thread asker([&] {
        refused = pthread_setschedparam(pthread_self(), param.policy, &wanted);
        if (refused != 0) return;
        for (int round = 0; round < 2; ++round) {
            QLPtraceTracerLinux::instance().run([&] {
                policy = sched_getscheduler(0);
                sched_getparam(0, &seen);
            });
            if (round == 0) {
                // A job of another policy in between.
                std::thread([&] {
                    sched_param other;
                    std::memset(&other, 0, sizeof other);
                    other.sched_priority = param.policy == SCHED_OTHER ? 1 : 0;
                    pthread_setschedparam(pthread_self(), param.policy == SCHED_OTHER ? SCHED_FIFO : SCHED_OTHER,
                                          &other);
                    QLPtraceTracerLinux::instance().run([] {});
                }).join();
            }
        }
    });
    asker.join();
    if (refused == EPERM) GTEST_SKIP() << "this process may not use scheduling policy " << param.name;
    ASSERT_EQ(refused, 0) << std::strerror(refused);
    EXPECT_EQ(policy, param.policy);
    EXPECT_EQ(seen.sched_priority, wanted.sched_priority);
}

INSTANTIATE_TEST_SUITE_P(Policies, PtraceTracerSchedulingTest,
                         ::testing::Values(SchedulingCase{"RoundRobinHighest", SCHED_RR, -1},
                                           SchedulingCase{"FifoLowest", SCHED_FIFO, 1},
                                           SchedulingCase{"Ordinary", SCHED_OTHER, 0}),
                         [](const ::testing::TestParamInfo<SchedulingCase>& info) {
                             return std::string(info.param.name);
                         });

// A thread the tracer stopped, killed with its process before it is let go,
// is woken by the kill and ends as the tracer's tracee; until the tracer
// collects it, the kernel reports the process's end to no one. The parent
// (here this test, as for a recording that runs its own target) must learn
// of it all the same, whether or not anyone awaits the thread's stop.
TEST(PtraceTracer, AStoppedThreadKilledBeforeItIsLetGoDoesNotHideItsProcessesEnd) {
    qltest::WorkloadTarget target(QL_WORKLOAD_TARGET_SOURCE, 2);
    if (!target.error().empty()) GTEST_SKIP() << target.error();
    int thread = 0;
    for (const long tid : qltest::taskIds(target.pid()))
        if (tid != target.pid()) thread = static_cast<int>(tid);
    ASSERT_GT(thread, 0);
    QLPtraceTracerLinux& tracer = QLPtraceTracerLinux::instance();
    QLPtraceTracerLinux::Event stopped = QLPtraceTracerLinux::FAILED;
    tracer.run([&] {
        if (tracer.seize(thread))
            stopped = tracer.awaitStop(thread, std::chrono::steady_clock::now() + std::chrono::seconds(10));
    });
    ASSERT_EQ(stopped, QLPtraceTracerLinux::STOPPED) << std::strerror(errno);
    ASSERT_EQ(::kill(target.pid(), SIGKILL), 0);
    tracer.run([&] { tracer.detach(thread); });
    const bool ended = qltest::waitUntil(
        [&] {
            siginfo_t info;
            info.si_pid = 0;
            return ::waitid(P_PID, static_cast<id_t>(target.pid()), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
                   info.si_pid == target.pid();
        },
        std::chrono::seconds(20));
    EXPECT_TRUE(ended) << "the killed process's end was never reported to its parent";
    // Without it, the thread is collected here so that the process can be.
    if (!ended) tracer.run([&] { ::waitpid(thread, nullptr, __WALL); });
}

// A thread stopped inside a blocking read and let go goes back into the
// read, which the kernel has set to start again before the thread leaves
// for user space. A signal that comes on the way must end the read as the
// handler asks, as it would have had it come during the stop or the read.
class PtraceTracerRestartTest : public ::testing::TestWithParam<ProfileTest::RestartWindowCase> {};

TEST_P(PtraceTracerRestartTest, ASignalOnTheWayBackIntoABrokenOffCallIsHandledAsDuringIt) {
    QLTEST_SKIP_IF(qltest::missingTool("gcc", "gcc"));
    const ProfileTest::RestartWindowTarget target(GetParam());
    ASSERT_EQ(target.error(), "");
    if (!target.skipReason().empty()) GTEST_SKIP() << target.skipReason();
    const int thread = target.worker();

    QLPtraceTracerLinux& tracer = QLPtraceTracerLinux::instance();
    QLPtraceTracerLinux::Event stopped = QLPtraceTracerLinux::FAILED;
    tracer.run([&] {
        if (tracer.seize(thread))
            stopped = tracer.awaitStop(thread, std::chrono::steady_clock::now() + std::chrono::seconds(10));
        if (stopped == QLPtraceTracerLinux::STOPPED) tracer.detach(thread);
    });
    ASSERT_EQ(stopped, QLPtraceTracerLinux::STOPPED) << std::strerror(errno);
    target.expectTheSignalHandledAsAsked();
}

INSTANTIATE_TEST_SUITE_P(Handlers, PtraceTracerRestartTest, ::testing::ValuesIn(ProfileTest::kRestartWindowCases),
                         ProfileTest::RestartWindowCaseName);

}  // namespace
