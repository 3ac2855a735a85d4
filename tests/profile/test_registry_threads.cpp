// The registries under concurrent use: look-ups that refresh while refreshes
// register, registration and flushes racing look-ups, and the lock order
// that makes a deadlock impossible, enforced.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ArchiveDocuments.h"
#include "ProfileTestSupport.h"

using namespace Quellora;
using namespace ProfileTest;

namespace {

class RegistryThreadsTest : public ProfileRegistryTest {};

// Stand-ins of the platform refreshes that hold a refresh lock of their own
// while they register, as the Linux refreshes do: a look-up that waited for
// such a lock while holding a registry lock would deadlock with them.
std::mutex processRefreshLock;
std::mutex threadRefreshLock;

const QLProcessId& LockingProcessRefresh(int pid, bool) {
    std::lock_guard<std::mutex> lock(processRefreshLock);
    // Long enough for look-ups of other threads to meet the refresh.
    std::this_thread::sleep_for(std::chrono::microseconds(50));
    const QLProcessId& id = ProcessId(pid);
    if (!QLProcess::processWithId(id)) {
        try {
            QLProcess::registerProcess(MakeProcess(id));
        } catch (const QLException&) {
            // Registered by a racing thread meanwhile.
        }
    }
    return id;
}

void LockingProcessListRefresh(bool load) { LockingProcessRefresh(3001, load); }

void LockingThreadListForProcess(const QLProcessId& process, bool) {
    {
        std::lock_guard<std::mutex> lock(processRefreshLock);
        if (!QLProcess::processWithId(process)) {
            try {
                QLProcess::registerProcess(MakeProcess(process));
            } catch (const QLException&) {
            }
        }
    }
    std::lock_guard<std::mutex> lock(threadRefreshLock);
    const QLThreadId& id = ThreadId(process, process.nativeIdentifier());
    if (!QLThread::threadWithId(id)) {
        try {
            QLThread::registerThread(boost::shared_ptr<QLThread>(new QLThread(id)));
        } catch (const QLException&) {
        }
    }
}

void LockingThreadList(bool load) { LockingThreadListForProcess(ProcessId(3002), load); }

// A process whose running test looks another process up with a refresh:
// asked under the registry lock, it steps against the lock order.
class RefreshingProcess : public QLProcess {
public:
    using QLProcess::QLProcess;
    bool isRunning() const override { return bool(QLProcess::processWithId(ProcessId(3900), true, false)); }
};

// A debugger whose process test takes the thread registry lock.
class ThreadAskingDebugger : public FakeDebugger {
public:
    using FakeDebugger::FakeDebugger;
    bool isProcessRunning() override { return bool(QLThread::threadWithId(ThreadId(ProcessId(3901), 1))); }
};

}  // namespace

TEST_F(RegistryThreadsTest, RefreshingLookUpsAndRefreshesNeverDeadlock) {
    QLRefreshHooks::process = &LockingProcessRefresh;
    QLRefreshHooks::processList = &LockingProcessListRefresh;
    QLRefreshHooks::threadListForProcess = &LockingThreadListForProcess;
    QLRefreshHooks::threadList = &LockingThreadList;
    const int kThreads = 6;
    const int kRounds = 150;
    std::atomic<int> found{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &found] {
            for (int i = 0; i < kRounds; ++i) {
                const int pid = 3100 + (i * kThreads + t) % 40;
                switch ((i + t) % 6) {
                    case 0:
                        if (QLProcess::processWithId(ProcessId(pid), true, false)) ++found;
                        break;
                    case 1:
                        if (QLProcess::processWithNativeIdentifier(pid, true, false)) ++found;
                        break;
                    case 2: {
                        QLProcess::ProcessIdSet ids;
                        QLProcess::getProcessIdsForSystem(ThisSystem(), ids, true, true, false);
                        break;
                    }
                    case 3:
                        if (QLThread::threadWithId(ThreadId(ProcessId(pid), pid), true, false)) ++found;
                        break;
                    case 4: {
                        QLThread::ThreadIdSet ids;
                        QLThread::getThreadIdsForProcess(ids, ProcessId(pid), true, true, false);
                        QLThread::threadWithNativeIdentifier(pid, pid, true, false);
                        break;
                    }
                    default:
                        if (i % 50 == 0) {
                            QLThread::flushRegisteredThreads();
                            QLProcess::flushRegisteredProcesses();
                        }
                        break;
                }
            }
        });
    }
    // A deadlock would hang the threads for good: report it instead.
    std::mutex doneLock;
    std::condition_variable doneChanged;
    bool done = false;
    std::thread watchdog([&] {
        std::unique_lock<std::mutex> lock(doneLock);
        if (!doneChanged.wait_for(lock, std::chrono::seconds(120), [&] { return done; })) {
            std::fprintf(stderr, "registry look-ups and refreshes deadlocked\n");
            std::abort();
        }
    });
    for (std::thread& thread : threads) thread.join();
    {
        std::lock_guard<std::mutex> lock(doneLock);
        done = true;
    }
    doneChanged.notify_all();
    watchdog.join();
    // Every refreshing look-up by id finds what its refresh registered.
    EXPECT_GT(found.load(), 0);
    EXPECT_TRUE(QLProcess::processWithId(ProcessId(3150), true, false));
    EXPECT_TRUE(QLThread::threadWithId(ThreadId(ProcessId(3151), 3151), true, false));
}

TEST_F(RegistryThreadsTest, RacingRegistrationsLookUpsAndScansKeepEveryProcessAndThread) {
    const int kThreads = 6;
    const int kPerThread = 100;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kPerThread; ++i) {
                const int pid = 10000 + t * kPerThread + i;
                boost::shared_ptr<QLProcess> process = RegisterProcess(ProcessId(pid), "p" + std::to_string(pid));
                RegisterThread(ThreadId(ProcessId(pid), pid));
                // Look-ups hand out copies: usable whatever else happens.
                const boost::shared_ptr<QLProcess> back = QLProcess::processWithNativeIdentifier(pid, false, false);
                ASSERT_TRUE(back);
                EXPECT_EQ(back->name(), "p" + std::to_string(pid));
                EXPECT_TRUE(QLThread::threadWithNativeIdentifier(pid, pid, false, false));
                QLThread::ThreadIdSet ids;
                QLThread::getThreadIdsForProcess(ids, ProcessId(pid), false, false, false);
                EXPECT_EQ(ids.size(), 1u);
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    QLProcess::ProcessIdSet processes;
    QLProcess::getProcessIdsForSystem(ThisSystem(), processes, false, false, false);
    EXPECT_EQ(processes.size(), static_cast<std::size_t>(kThreads * kPerThread));
    QLThread::ThreadIdSet all;
    QLThread::getThreadIdsForProcess(all, QLProcessId::invalidProcessId(), false, false, false);
    EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kPerThread));
}

TEST_F(RegistryThreadsTest, StepsAgainstTheLockOrderThrowInsteadOfRiskingADeadlock) {
    QLProcess::registerProcess(boost::shared_ptr<QLProcess>(new RefreshingProcess(ProcessId(3902), "refreshing", "")));
    QLProcess::ProcessIdSet ids;
    EXPECT_EQ(qltest::ThrownMessage([&] { QLProcess::getProcessIdsForSystem(ThisSystem(), ids, true, false, false); }),
              "lock order violation: process refresh lock wanted while holding the process registry lock");
    // The registry lock was released on the way out.
    std::thread([] { EXPECT_TRUE(QLProcess::processWithId(ProcessId(3902))); }).join();
    QLProcess::flushRegisteredProcesses();

    boost::shared_ptr<QLProcess> process = RegisterProcess(ProcessId(3903));
    process->setDebugger(boost::shared_ptr<QLDebugger>(new ThreadAskingDebugger(*process)));
    EXPECT_EQ(qltest::ThrownMessage([&] { QLProcess::getProcessIdsForSystem(ThisSystem(), ids, true, false, false); }),
              "lock order violation: thread registry lock wanted while holding the process registry lock");
    // Outside the registry lock the same questions are fine.
    EXPECT_FALSE(process->isRunning());
}
