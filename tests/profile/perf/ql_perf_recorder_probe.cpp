// Test probe: one perf recording in a fresh process (the perf driver and the
// tracepoint discovery are made once per process), inside the mount
// namespace the test made. Child exits are reported, as a client that starts
// the signal manager gets them. Log entries go where the QL_PRINT_* switches
// send them.
//   usage: ql_perf_recorder_probe [OPTIONS]
//   --trigger N      the configuration's trigger (default 2, the OS timer)
//   --interval S     the timer interval in seconds
//   --event ID       the trigger event (trigger 4) and --count N its count
//   --sched, --syscall   enable the scheduler or system-call trace
//   --stop-limit S   how long a stop waits for each child
//   --before-start CMD  runs CMD with /bin/sh after the recorder is made
//   --during CMD     runs CMD with /bin/sh while recording, with QL_SAMPLE_PID,
//                    QL_SCHED_PID, QL_SYSCALL_PID, QL_PROBE_PID and the three
//                    QL_*_FILE paths in its environment
//   --kill-sample    kills the sample child with SIGKILL instead of stopping
//   --churn N        instead of one recording: N recorders, each started and
//                    destroyed at once, at a delay that grows over the rounds
//                    (children that end by themselves end meanwhile); prints
//                    "churn N"
//   --registered     prints "registered PID NAME PATH" for each child as the
//                    process registry holds it, right after the start
//   --after-stop CMD runs CMD after the stop, before collect (same variables)
//   --again          a second recording without the traces, without collect
//                    between, stopped too
//   --no-collect     leaves the data files
//   --workload S     right after the start (its return's CLOCK_MONOTONIC
//                    reading printed as "returned NS"), forks a child that spins for S
//                    seconds, making a system call about every millisecond,
//                    then reads CLOCK_MONOTONIC through the clock_gettime
//                    system call (no vDSO); prints "workload PID START CLOCK"
//                    (its first CLOCK_MONOTONIC reading and the one of that
//                    call, in nanoseconds) and, after collect, "first CS TT SC
//                    CAL": the perf times of the child's first call-stack
//                    sample, run and system call, and the begin of its last
//                    clock_gettime call (0 for none)
//   --rounds N       records N times with the one recorder (with --workload)
//   --frames-of FILE after collect, prints "frames TIME SYMBOL|MODULE..." for
//                    each call-stack sample of the process whose pid FILE
//                    holds, its frames as the session resolves them ("?" for
//                    none), TIME its perf time
// Prints "probe PID", "start 0|1", "pids S C Y" (sample, scheduler, system calls),
// "files S C Y" ("-" for none), "active 0|1", "reason N", "error ID" per
// session error with its text, then "left PATH" for each data file still there
// after collect.
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "QLProfile/QLPerfTraceRecorderLinux.h"
#include "QLCore/QLErrorManager.h"
#include "QLCore/QLPlatform.h"
#include "QLCore/QLProcessManager.h"
#include "QLCore/QLSignalManager.h"
#include "QLProfile/QLAbstractCallFrame.h"
#include "QLProfile/QLEventProfileConfig.h"
#include "QLProfile/QLProcess.h"
#include "QLProfile/QLSessionConfig.h"
#include "QLProfile/QLSessionDataCallStackTenures.h"
#include "QLProfile/QLSessionDataSystemCallTenures.h"
#include "QLProfile/QLSessionDataThreadTenures.h"
#include "QLProfile/QLSessionProfile.h"
#include "QLSymbol/QLModule.h"
#include "QLSymbol/QLSymbol.h"

using namespace Quellora;

namespace {

std::string orDash(const std::string& s) { return s.empty() ? "-" : s; }

std::string readText(const std::string& path) {
    std::ifstream in(path);
    std::string text;
    std::getline(in, text);
    return text;
}

void exportState(const QLPerfTraceRecorderLinux& r) {
    ::setenv("QL_SAMPLE_PID", std::to_string(r.samplePid).c_str(), 1);
    ::setenv("QL_SCHED_PID", std::to_string(r.schedTracePid).c_str(), 1);
    ::setenv("QL_SYSCALL_PID", std::to_string(r.syscallTracePid).c_str(), 1);
    ::setenv("QL_PROBE_PID", std::to_string(::getpid()).c_str(), 1);
    ::setenv("QL_SAMPLE_FILE", r.sampleDataPath.c_str(), 1);
    ::setenv("QL_SCHED_FILE", r.schedTraceDataPath.c_str(), 1);
    ::setenv("QL_SYSCALL_FILE", r.syscallTraceDataPath.c_str(), 1);
}

void runHook(const std::string& command) {
    std::cout.flush();
    const int status = std::system(command.c_str());
    std::cout << "hook " << status << std::endl;
}

void printState(const QLPerfTraceRecorderLinux& r) {
    std::cout << "pids " << r.samplePid << " " << r.schedTracePid << " " << r.syscallTracePid << "\nfiles "
              << orDash(r.sampleDataPath) << " " << orDash(r.schedTraceDataPath) << " "
              << orDash(r.syscallTraceDataPath) << std::endl;
}

void printEnd(const QLPerfTraceRecorderLinux& r) {
    std::cout << "active " << r.isActive() << "\nreason " << r.stopReason() << "\n";
    QLErrorManager errors;
    r.getSessionErrors(errors, false);
    for (const std::string& id : errors.errorIds()) {
        std::ostringstream text;
        r.getErrorMessage(text, id);
        std::cout << "error " << id << "\n" << text.str() << "\n";
    }
    std::cout.flush();
}

uint64_t monotonicNanos(bool systemCall) {
    timespec now = {};
    if (systemCall)
        ::syscall(SYS_clock_gettime, CLOCK_MONOTONIC, &now);
    else
        ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1000000000u + static_cast<uint64_t>(now.tv_nsec);
}

// The workload child: never returns.
[[noreturn]] void runWorkload(double seconds) {
    const uint64_t start = monotonicNanos(false);
    const uint64_t end = start + static_cast<uint64_t>(seconds * 1e9);
    static volatile uint64_t sink;
    uint64_t lastCall = 0;
    for (uint64_t now = start; now < end; now = monotonicNanos(false)) {
        for (int i = 0; i < 2000; ++i) sink = sink + static_cast<uint64_t>(i);
        if (now - lastCall >= 1000000) {
            ::syscall(SYS_getppid);
            lastCall = now;
        }
    }
    const uint64_t clock = monotonicNanos(true);
    std::cout << "workload " << ::getpid() << " " << start << " " << clock << std::endl;
    ::_exit(0);
}

// The perf times (the session's ticks plus its start) of the workload's
// first samples of each kind.
void printFirsts(const QLPerfTraceRecorderLinux& r, const QLSessionProfile* profile, int tid) {
    const uint64_t base = r.startTick();
    uint64_t cs = 0, tt = 0, sc = 0, cal = 0;
    const auto lower = [](uint64_t& first, uint64_t tick) {
        if (first == 0 || tick < first) first = tick;
    };
    if (profile && profile->callStackData())
        for (const auto& c : profile->callStackData()->samples())
            if (c->context().threadId().nativeIdentifier() == tid) lower(cs, base + c->beginTick());
    if (profile && profile->threadTenureData())
        for (const auto& t : profile->threadTenureData()->samples())
            if (t->context().threadId().nativeIdentifier() == tid) lower(tt, base + t->beginTick());
    if (profile && profile->systemCallData())
        for (const auto& s : profile->systemCallData()->samples()) {
            if (s->context().threadId().nativeIdentifier() != tid) continue;
            lower(sc, base + s->beginTick());
            if (s->number() == SYS_clock_gettime) cal = std::max(cal, base + s->beginTick());
        }
    std::cout << "first " << cs << " " << tt << " " << sc << " " << cal << std::endl;
}

void printFrames(const QLPerfTraceRecorderLinux& r, const QLSessionProfile* profile, int pid) {
    if (!profile || !profile->callStackData()) return;
    for (const auto& c : profile->callStackData()->samples()) {
        if (c->context().threadId().asProcessId().nativeIdentifier() != pid) continue;
        std::cout << "frames " << r.startTick() + c->beginTick();
        for (int i = 0; i < c->size(); ++i) {
            const QLAbstractCallFrame* frame = c->frameAtIndex(i);
            QLRange<unsigned long> range;
            const boost::shared_ptr<QLSymbol> symbol = frame->symbol(range);
            const boost::shared_ptr<QLModule> module = frame->module();
            std::cout << " " << (symbol && !symbol->demangledName().empty() ? symbol->demangledName() : "?") << "|"
                      << (module ? module->name() : "?");
        }
        std::cout << "\n";
    }
}

}  // namespace

int main(int argc, char** argv) {
    boost::shared_ptr<QLSessionConfig> config(new QLSessionConfig(QLSessionConfig::TRIGGER_TIMER_OS));
    std::string beforeStart, during, afterStop, framesOf;
    bool killSample = false, again = false, collect = true, registered = false;
    int churn = 0, rounds = 1;
    double workload = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const char* next = i + 1 < argc ? argv[i + 1] : "";
        if (a == "--trigger") {
            config->trigger = static_cast<QLSessionConfig::Trigger>(std::atoi(next)), ++i;
        } else if (a == "--interval") {
            config->timerConfig->interval = std::atof(next), ++i;
        } else if (a == "--event") {
            config->eventConfig->triggerEvent = QLPerfMonEventId(next, next, "Software"), ++i;
        } else if (a == "--count") {
            config->eventConfig->triggerCount = std::strtoull(next, nullptr, 10), ++i;
        } else if (a == "--sched") {
            config->schedTraceConfig->setEnabled(true);
        } else if (a == "--syscall") {
            config->syscallTraceConfig->setEnabled(true);
        } else if (a == "--stop-limit") {
            QLPerfTraceRecorderLinux::stopWaitLimit_ = std::atof(next), ++i;
        } else if (a == "--before-start") {
            beforeStart = next, ++i;
        } else if (a == "--during") {
            during = next, ++i;
        } else if (a == "--after-stop") {
            afterStop = next, ++i;
        } else if (a == "--kill-sample") {
            killSample = true;
        } else if (a == "--churn") {
            churn = std::atoi(next), ++i;
        } else if (a == "--registered") {
            registered = true;
        } else if (a == "--again") {
            again = true;
        } else if (a == "--no-collect") {
            collect = false;
        } else if (a == "--workload") {
            workload = std::atof(next), ++i;
        } else if (a == "--frames-of") {
            framesOf = next, ++i;
        } else if (a == "--rounds") {
            rounds = std::atoi(next), ++i;
        } else {
            std::cerr << "unknown option " << a << std::endl;
            return 2;
        }
    }
    QLSignalManager::defaultManager().start();

    if (churn > 0) {
        int rounds = 0;
        for (; rounds < churn; ++rounds) {
            QLPerfTraceRecorderLinux recorder(config);
            recorder.start();
            std::this_thread::sleep_for(std::chrono::microseconds(rounds % 10 * 500));
        }
        std::cout << "churn " << rounds << std::endl;
        return 0;
    }

    QLPerfTraceRecorderLinux recorder(config);
    std::cout << "probe " << ::getpid() << std::endl;
    if (workload > 0) {
        for (int round = 0; round < rounds; ++round) {
            const bool started = recorder.start();
            const uint64_t returned = monotonicNanos(false);
            std::cout << "start " << started << "\nreturned " << returned << std::endl;
            const pid_t child = ::fork();
            if (child == 0) runWorkload(workload);
            int status = 0;
            ::waitpid(child, &status, 0);
            std::cout << "stop " << recorder.stop() << std::endl;
            const std::string files[] = {recorder.sampleDataPath, recorder.schedTraceDataPath,
                                         recorder.syscallTraceDataPath};
            const boost::shared_ptr<QLSessionProfile> profile = recorder.collect();
            printFirsts(recorder, profile.get(), child);
            for (const std::string& f : files)
                if (!f.empty() && FileExists(f)) std::cout << "left " << f << "\n";
        }
        std::cout << "done" << std::endl;
        return 0;
    }
    if (!beforeStart.empty()) runHook(beforeStart);
    std::cout << "start " << recorder.start() << std::endl;
    printState(recorder);
    exportState(recorder);
    if (registered) {
        for (const int32_t pid : {recorder.samplePid, recorder.schedTracePid, recorder.syscallTracePid}) {
            if (pid <= 0) continue;
            const boost::shared_ptr<QLProcess> process = QLProcess::processWithNativeIdentifier(pid);
            std::cout << "registered " << pid << " " << (process ? orDash(process->name()) : "-") << " "
                      << (process ? orDash(process->executablePath()) : "-") << std::endl;
        }
    }
    if (!during.empty()) runHook(during);
    if (killSample && recorder.samplePid > 0) {
        const int32_t sample = recorder.samplePid;
        // The exit observer forgets the pids read above once their child
        // ends: taking the lock of the delegate that tells it, after those
        // reads and before the kill, orders them before its writes.
        QLProcessManager::defaultManager().childExitDelegate.addObserver([](int, int) {});
        ::kill(sample, SIGKILL);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (recorder.isActive() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The exit observer's abort goes on after the recording turned
        // inactive: a setting call waits for it under the recorder's lock.
        recorder.setCollectCallStacks(recorder.collectCallStacks());
    } else {
        std::cout << "stop " << recorder.stop() << std::endl;
    }
    printEnd(recorder);
    printState(recorder);
    if (!afterStop.empty()) runHook(afterStop);

    if (again) {
        boost::shared_ptr<QLSessionConfig> second(new QLSessionConfig(config));
        second->schedTraceConfig->setEnabled(false);
        second->syscallTraceConfig->setEnabled(false);
        std::cout << "config " << recorder.setConfig(second) << "\nagain " << recorder.start() << std::endl;
        printState(recorder);
        std::cout << "stop " << recorder.stop() << std::endl;
        printEnd(recorder);
    }

    const std::string files[] = {recorder.sampleDataPath, recorder.schedTraceDataPath, recorder.syscallTraceDataPath};
    if (collect) {
        const boost::shared_ptr<QLSessionProfile> profile = recorder.collect();
        if (!framesOf.empty()) printFrames(recorder, profile.get(), std::atoi(readText(framesOf).c_str()));
        for (const std::string& f : files)
            if (!f.empty() && FileExists(f)) std::cout << "left " << f << "\n";
    }
    std::cout << "done" << std::endl;
    return 0;
}
