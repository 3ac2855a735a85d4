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
// Prints "probe PID", "start 0|1", "pids S C Y" (sample, scheduler, system calls),
// "files S C Y" ("-" for none), "active 0|1", "reason N", "error ID" per
// session error with its text, then "left PATH" for each data file still there
// after collect.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "Linux/QLPerfTraceRecorderLinux.h"
#include "QLCore/QLErrorManager.h"
#include "QLCore/QLPlatform.h"
#include "QLCore/QLSignalManager.h"
#include "QLProfile/QLEventProfileConfig.h"
#include "QLProfile/QLProcess.h"
#include "QLProfile/QLSessionConfig.h"

using namespace Quellora;

namespace {

std::string orDash(const std::string& s) { return s.empty() ? "-" : s; }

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

}  // namespace

int main(int argc, char** argv) {
    boost::shared_ptr<QLSessionConfig> config(new QLSessionConfig(QLSessionConfig::TRIGGER_TIMER_OS));
    std::string beforeStart, during, afterStop;
    bool killSample = false, again = false, collect = true, registered = false;
    int churn = 0;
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
        ::kill(recorder.samplePid, SIGKILL);
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (recorder.isActive() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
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
        recorder.collect();
        for (const std::string& f : files)
            if (!f.empty() && FileExists(f)) std::cout << "left " << f << "\n";
    }
    std::cout << "done" << std::endl;
    return 0;
}
