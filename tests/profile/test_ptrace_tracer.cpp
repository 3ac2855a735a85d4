// The ptrace tracer thread runs each job at the scheduling policy and
// priority of the thread that handed it over, as the kernel reports them
// for the tracer thread while the job runs.
#include <pthread.h>
#include <sched.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "QLPtraceTracerLinux.h"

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

}  // namespace
