// Test support of the process and thread model and the samples: ids of this
// machine and of another one, a debugger whose answers the test sets, refresh
// stand-ins that count their calls, and a fixture that empties every
// registry and removes the stand-ins after each test.
#ifndef QLTESTS_PROFILETESTSUPPORT_H
#define QLTESTS_PROFILETESTSUPPORT_H

#include <atomic>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <gtest/gtest.h>

#include "QLProfile/QLCallStack.h"
#include "QLCore/QLContext.h"
#include "QLCore/QLProcessId.h"
#include "QLCore/QLSystemId.h"
#include "QLCore/QLThreadId.h"
#include "QLProfile/QLDebugger.h"
#include "QLSymbol/QLModule.h"
#include "QLProfile/QLProcess.h"
#include "QLRefreshHooks.h"
#include "RegistryTest.h"
#include "Text.h"
#include "QLSymbol/QLSection.h"
#include "QLSymbol/QLSymbol.h"
#include "QLProfile/QLThread.h"

namespace ProfileTest {

using namespace Quellora;

inline const QLSystemId& ThisSystem() { return QLSystemId::currentSystemId(); }

// A machine that is not this one, booted at second 1000.
inline const QLSystemId& OtherSystem() { return QLSystemId::uniqueSystemId("other-machine", 1000ul); }

inline const QLProcessId& ProcessId(int pid, unsigned long order = 5000, const QLSystemId& system = ThisSystem()) {
    return QLProcessId::uniqueProcessId(system, pid, order);
}

inline const QLThreadId& ThreadId(const QLProcessId& process, long tid, unsigned long order = 5000) {
    return QLThreadId::uniqueThreadId(process, tid, order);
}

inline boost::shared_ptr<QLProcess> MakeProcess(const QLProcessId& id, const std::string& name = "proc",
                                                const std::string& path = "/usr/bin/proc") {
    return boost::shared_ptr<QLProcess>(new QLProcess(id, name, path));
}

inline boost::shared_ptr<QLProcess> RegisterProcess(const QLProcessId& id, const std::string& name = "proc",
                                                    const std::string& path = "/usr/bin/proc") {
    boost::shared_ptr<QLProcess> process = MakeProcess(id, name, path);
    QLProcess::registerProcess(process);
    return process;
}

inline boost::shared_ptr<QLThread> RegisterThread(const QLThreadId& id) {
    boost::shared_ptr<QLThread> thread(new QLThread(id));
    QLThread::registerThread(thread);
    return thread;
}

inline boost::posix_time::ptime Time(const std::string& text) { return boost::posix_time::time_from_string(text); }

// A debugger whose answers the test sets. Sections are answered from its
// own section map; every question is counted.
class FakeDebugger : public QLDebugger {
public:
    explicit FakeDebugger(QLProcess& process) : QLDebugger(process, false) {}

    bool processRunning = true;
    std::set<long> runningThreads;
    // Per native thread id: the stack to capture; a thread without one
    // fails to unwind.
    std::map<long, std::vector<uint64_t>> stacks;
    std::vector<uint64_t> maxFramesSeen;
    SectionMap sections;
    std::atomic<int> sectionQuestions{0};
    std::atomic<int> sectionMapQuestions{0};

    bool suspendProcess() override { return true; }
    bool resumeProcess() override { return true; }
    bool terminateProcess() override { return true; }
    bool isProcessRunning() override { return processRunning; }
    bool suspendThread(const QLThreadId&) override { return true; }
    bool resumeThread(const QLThreadId&) override { return true; }
    bool terminateThread(const QLThreadId&) override { return true; }
    bool isThreadRunning(const QLThreadId& thread) override {
        return runningThreads.count(thread.nativeIdentifier()) != 0;
    }
    bool readMemory(void*, uint64_t, uint64_t, const QLThreadId&) override { return false; }
    bool writeMemory(uint64_t, const void*, uint64_t, const QLThreadId&) override { return false; }
    boost::shared_ptr<QLSection> sectionForCallFrame(const QLAbstractCallFrame& frame,
                                                     QLRange<unsigned long>& range) override {
        ++sectionQuestions;
        return sections.valueAndRangeForLocation(frame.address(), range, true);
    }
    uint64_t moduleStartAddress(const QLModuleId&) override { return 0; }
    bool getThreadCallStack(const QLThreadId& thread, boost::shared_ptr<QLAbstractCallStack>& callStack,
                            uint64_t maxFrames) override {
        maxFramesSeen.push_back(maxFrames);
        const auto found = stacks.find(thread.nativeIdentifier());
        if (found == stacks.end()) return false;
        boost::shared_ptr<QLCallStack> stack(new QLCallStack());
        stack->setFrames(found->second);
        callStack = stack;
        return true;
    }
    const SectionMap& sectionMap(bool) override {
        ++sectionMapQuestions;
        return sections;
    }
};

// Refresh stand-ins: they count their calls and register what the test
// queued for them.
struct RefreshLog {
    static inline std::atomic<int> processList{0};
    static inline std::atomic<int> process{0};
    static inline std::atomic<int> threadList{0};
    static inline std::atomic<int> threadListForProcess{0};
    static void reset() {
        processList = 0;
        process = 0;
        threadList = 0;
        threadListForProcess = 0;
    }
};

// Counts and registers nothing; the pid refresh answers the invalid id.
inline void CountingProcessList(bool) { ++RefreshLog::processList; }
inline const QLProcessId& CountingProcess(int, bool) {
    ++RefreshLog::process;
    return QLProcessId::invalidProcessId();
}
inline void CountingThreadList(bool) { ++RefreshLog::threadList; }
inline void CountingThreadListForProcess(const QLProcessId&, bool) { ++RefreshLog::threadListForProcess; }

inline void InstallCountingRefreshes() {
    RefreshLog::reset();
    QLRefreshHooks::processList = &CountingProcessList;
    QLRefreshHooks::process = &CountingProcess;
    QLRefreshHooks::threadList = &CountingThreadList;
    QLRefreshHooks::threadListForProcess = &CountingThreadListForProcess;
}

inline void RemoveRefreshes() {
    QLRefreshHooks::processList = nullptr;
    QLRefreshHooks::process = nullptr;
    QLRefreshHooks::threadList = nullptr;
    QLRefreshHooks::threadListForProcess = nullptr;
}

// Empties every registry and removes the refresh stand-ins after each test.
class ProfileRegistryTest : public qltest::RegistryTest {
protected:
    void TearDown() override {
        RemoveRefreshes();
        QLThread::flushRegisteredThreads();
        QLProcess::flushRegisteredProcesses();
        qltest::RegistryTest::TearDown();
    }
};

using qltest::Text;

}  // namespace ProfileTest

#endif
