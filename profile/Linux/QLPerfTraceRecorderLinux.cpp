/*
 * Records the whole machine with up to three `perf record` children, one each for scheduler
 * switches, system calls and call-stack samples, and later turns their data files into tenures for
 * the session's profile. A start spawns the children with their events disabled and waits until
 * each has acknowledged recording; a stop interrupts and reaps them. The collect then reads the
 * scheduler file, the system-call file and the sample file in that order: each is mapped, its
 * records are walked into a queue, sorted by time and handled against per-processor states and
 * shared task records. Tenures still open are closed only after the last file, when the
 * recording's end is known. `childLock` guards the children's pids and descriptors and `lock_` the
 * active state, while an observer of child exits aborts a recording whose perf ends by itself.
 */
#include "QLProfile/QLPerfTraceRecorderLinux.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iomanip>
#include <limits>
#include <sstream>
#include <system_error>
#include <thread>

#include "Linux/QLPerfCpuState.h"
#include "Linux/QLPerfProcessMaps.h"
#include "Linux/QLPerfQueuedSample.h"
#include "Linux/QLPerfTaskInfoManager.h"
#include "Linux/QLPerfThreadState.h"
#include "Linux/QLPerfTraceEventFormat.h"
#include "Linux/QLPerfTraceEventSample.h"
#include "QLCore/Internal/QLHugePageAllocator.h"
#include "QLCore/Internal/QLMappedFile.h"
#include "QLCore/Internal/QLProcFileReader.h"
#include "QLCore/QLDataExtractor.h"
#include "QLCore/QLEffectiveUser.h"
#include "QLCore/QLFormat.h"
#include "QLCore/QLLogging.h"
#include "QLCore/QLPlatform.h"
#include "QLCore/QLProcessId.h"
#include "QLCore/QLProcessManager.h"
#include "QLProfile/QLProfileDriverLinuxPerf.h"
#include "QLProfile/QLProfileErrorIds.h"
#include "QLProfile/QLSessionConfig.h"
#include "QLProfile/QLSessionData.h"
#include "QLProfile/QLSessionDataCallStackTenures.h"
#include "QLProfile/QLSessionDataSystemCallTenures.h"
#include "QLProfile/QLSessionDataThreadTenures.h"
#include "QLProfile/QLSessionProfile.h"
#include "QLProfile/QLSystemCallTenureArchiver.h"
#include "QLProfile/QLThread.h"
#include "QLProfile/QLThreadTenureArchiver.h"
#include "QLProfile/QLUniqueCallStackTenureArchiver.h"

namespace Quellora {

namespace {

// The mutex is recursive, so a method that holds `lock_` can call another that takes it again, as
// the destructor does when it calls `abort()` under it.
typedef std::lock_guard<std::recursive_timed_mutex> Guard;

// The variable's presence is what counts: set to "0" or to nothing it still turns the switch on.
bool switchSet(const char* name) { return std::getenv(name) != nullptr; }

// Made as a raw system call. It gives -1 where the kernel refuses or lacks the call, and the
// callers take -1 as "no handle": signals then go by pid and waiting falls back to short sleeps.
int openProcessHandle(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// Through the handle when there is one, so the signal can only reach the
// child it was opened for.
int sendSignal(pid_t pid, int handle, int signal) {
    // Both ways answer alike, 0 for success and -1 with errno set, so `_stopChild` need not know
    // which one was taken.
    if (handle >= 0) return static_cast<int>(::syscall(SYS_pidfd_send_signal, handle, signal, nullptr, 0));
    return ::kill(pid, signal);
}

// The moment `limit` seconds from now (now itself for a negative limit).
std::chrono::steady_clock::time_point deadlineAfter(double limit) {
    // Measured on the steady clock, so that setting the system's time during a wait neither
    // shortens nor stretches it.
    return std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                                  std::chrono::duration<double>(std::max(limit, 0.0)));
}

// Reaps the child once it has ended, waiting at most `limit` seconds: its pid
// with the wait status, 0 when the time ran out, -1 (errno set) when it
// cannot be waited for.
pid_t waitWithin(pid_t pid, int handle, double limit, int& status) {
    const auto deadline = deadlineAfter(limit);
    for (;;) {
        // Asked before the time is looked at, so even a limit of 0 reaps a child that has already
        // ended.
        const pid_t waited = ::waitpid(pid, &status, WNOHANG);
        // A signal interrupted the call, which says nothing about the child: ask again at once.
        if (waited == -1 && errno == EINTR) continue;
        if (waited != 0) return waited;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return 0;
        // Rounded up by one: with 0.4 ms left the cast gives 0, and a poll or sleep of 0 ms would
        // spin until the deadline instead of waiting.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
        // The result of the poll is not looked at, as the `waitpid` at the top of the loop
        // decides. One poll lasts at most a second, so the loop looks again even if no event
        // arrives.
        if (handle >= 0) {
            // The handle becomes readable when the child ends.
            pollfd ready = {handle, POLLIN, 0};
            ::poll(&ready, 1, static_cast<int>(std::min<long long>(left, 1000)));
        } else {
            // Without a handle nothing wakes this thread, so the child's end is noticed by looking
            // again after at most 10 ms.
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long long>(left, 10)));
        }
    }
}

// Whether the task has a handler of its own for `signal` (SigCgt of its
// status); false when that cannot be read.
bool catchesSignal(pid_t pid, int signal) {
    // Room enough for the longest pid: 6 characters of "/proc/", up to 11 for an int, 7 of
    // "/status" and the terminator make 25.
    char path[40];
    std::snprintf(path, sizeof path, "/proc/%d/status", static_cast<int>(pid));
    QLProcFileReader reader(path);
    std::string_view line;
    while (reader.nextLine(line)) {
        if (line.substr(0, 7) != "SigCgt:") continue;
        // Copied because `strtoull` needs a terminated string, which a view into the reader's line
        // does not promise. The blanks after the colon are skipped by `strtoull` itself.
        const std::string text(line.substr(7));
        const unsigned long long mask = std::strtoull(text.c_str(), nullptr, 16);
        // Signal n has bit n-1 of the mask. SIGINT is 2, so a mask of 0x2 answers true for it; the
        // range test keeps the shift between 0 and 63, where it is defined.
        return signal >= 1 && signal <= 64 && ((mask >> (signal - 1)) & 1ULL) != 0;
    }
    return false;
}

// Waits, at most `limit` seconds, until a child that has not ended catches
// SIGINT: perf sets its handler up first thing, and a SIGINT before that
// ends it without a word of its file written. True when it catches it.
bool awaitSigintHandler(pid_t pid, double limit) {
    const auto deadline = deadlineAfter(limit);
    for (;;) {
        if (catchesSignal(pid, SIGINT)) return true;
        // Ended already: left to be reaped as it is.
        siginfo_t info = {};
        // WNOWAIT looks at an ended child without reaping it, so that the wait in `_stopChild`
        // still gets its status. With WNOHANG a child still running leaves `si_pid` at 0. A
        // failing call, such as for a pid that is no child, also ends the wait.
        if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid != 0)
            return false;
        // Tested after the handler and the child's end, so each of them is looked at once even
        // when the limit is 0.
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Has no time limit, so it suits a child that is sure to end: `_stopChild` calls it after SIGKILL.
// It returns the pid, or -1 with errno set when there is nothing to wait for.
pid_t waitBlocking(pid_t pid, int& status) {
    pid_t waited;
    do {
        waited = ::waitpid(pid, &status, 0);
    } while (waited == -1 && errno == EINTR);
    return waited;
}

}  // namespace

// The log texts that differ between the three children, so that one `_spawnChild` and one
// `_stopChild` serve them all. The tables below fill it by position, so the order of the members
// must match theirs. Texts that end in a blank or a colon and a blank have a pid, a status or an
// error text written right behind them.
struct QLPerfTraceRecorderLinux::ChildTexts {
    const char* process;
    const char* sigint;
    const char* wait;
    const char* status;
    const char* unexpected;
    const char* started;
    const char* startFailed;
};

// The child-exit observer's link to its recorder: the recorder clears it on
// destruction, and a report being delivered holds it meanwhile, so none
// reaches a destroyed recorder.
struct QLPerfTraceRecorderLinux::ExitGate {
    explicit ExitGate(QLPerfTraceRecorderLinux* owner) : recorder(owner) {}
    // Held for the whole of a report, not just for reading the pointer. It is taken before `lock_`
    // and `childLock`, so code holding either of those must not take it.
    std::mutex lock;
    // Null once the recorder is being destroyed; read and written under `lock`.
    QLPerfTraceRecorderLinux* recorder;
};

// The function object handed to the process manager. It owns a share of the gate and no part of
// the recorder, so a copy that outlives the recorder still finds a valid lock and a null pointer
// behind it.
class QLPerfTraceRecorderLinux::ExitObserver {
public:
    explicit ExitObserver(const boost::shared_ptr<ExitGate>& gate) : gate_(gate) {}
    // Runs all of `_handleChildProcessExit`, the abort included, with the gate locked; the
    // recorder's destructor waits for that long.
    void operator()(int pid, int status) const {
        std::lock_guard<std::mutex> guard(gate_->lock);
        if (gate_->recorder) gate_->recorder->_handleChildProcessExit(pid, status);
    }
    // Equal by gate, so the destructor can remove the observer with a newly made one instead of
    // keeping the one it added.
    bool operator==(const ExitObserver& other) const { return gate_ == other.gate_; }

private:
    boost::shared_ptr<ExitGate> gate_;
};

const char* const QLPerfTraceRecorderLinux::TEMP_SAMPLE_DATA_FILE_PREFIX = "quellora-perf-callstack-samples";
const char* const QLPerfTraceRecorderLinux::TEMP_TRACE_DATA_FILE_PREFIX = "quellora-perf-event-trace";
// The root of the tree searched for files named `format`, one for each kernel tracepoint. It lies
// in debugfs, which has to be mounted before the search.
const char* const QLPerfTraceRecorderLinux::TraceEventsDirectory = "/sys/kernel/debug/tracing/events";

// The formats are the machine's and not one recorder's: both maps are static, filled once by
// `_initPerfTraceEventFormats` and only searched afterwards.
QLPerfTraceRecorderLinux::IdFormatMap QLPerfTraceRecorderLinux::traceEventIdFormatMap_(11);
QLPerfTraceRecorderLinux::NameFormatMap QLPerfTraceRecorderLinux::traceEventNameFormatMap_(11);
// The three formats the handling needs, picked out of the maps after the search. Each stays null
// where the kernel offers no such event, and is tested before use.
boost::shared_ptr<QLPerfTraceEventFormat> QLPerfTraceRecorderLinux::schedSwitchEventFormat_;
boost::shared_ptr<QLPerfTraceEventFormat> QLPerfTraceRecorderLinux::rawSyscallEnterEventFormat_;
boost::shared_ptr<QLPerfTraceEventFormat> QLPerfTraceRecorderLinux::rawSyscallExitEventFormat_;
// The largest value stands for "not found". A record carries its event's id in 16 bits, so none
// can match it by chance.
uint64_t QLPerfTraceRecorderLinux::schedSwitchEventId_ = std::numeric_limits<uint64_t>::max();
uint64_t QLPerfTraceRecorderLinux::rawSyscallEnterEventId_ = std::numeric_limits<uint64_t>::max();
uint64_t QLPerfTraceRecorderLinux::rawSyscallExitEventId_ = std::numeric_limits<uint64_t>::max();
// The debug switches take their values from the environment when the program's statics are set up;
// changing the environment later does not reach them.
bool QLPerfTraceRecorderLinux::debugEventFormats_ = switchSet("QL_DEBUG_PERF_EVENT_FORMATS");
bool QLPerfTraceRecorderLinux::debugEventAttributes_ = switchSet("QL_DEBUG_PERF_EVENT_ATTRIBUTES");
bool QLPerfTraceRecorderLinux::debugPerfTrace_ = switchSet("QL_DEBUG_PERF_TRACE");
bool QLPerfTraceRecorderLinux::debugKeepPerfTraceData_ = switchSet("QL_DEBUG_KEEP_PERF_TRACE_DATA");
bool QLPerfTraceRecorderLinux::debugSampleRecords_ = switchSet("QL_DEBUG_PERF_SAMPLE_RECORDS");
bool QLPerfTraceRecorderLinux::debugSchedTraceRecords_ = switchSet("QL_DEBUG_PERF_SCHED_TRACE_RECORDS");
bool QLPerfTraceRecorderLinux::debugSyscallTraceRecords_ = switchSet("QL_DEBUG_PERF_SYSCALL_TRACE_RECORDS");
// In seconds, and applied twice by `_stopChild`: once while waiting for perf to catch SIGINT and
// once while waiting for it to end. One child can therefore hold up a stop for about 60 seconds
// before it is killed.
double QLPerfTraceRecorderLinux::stopWaitLimit_ = 30.0;
// In seconds, for all children together: `_awaitRecording` sets one deadline and measures each
// child against it.
double QLPerfTraceRecorderLinux::startWaitLimit_ = 30.0;
std::once_flag QLPerfTraceRecorderLinux::discoveryOnce_;

// Given by position in the order of `ChildTexts`: process, sigint, wait, status, unexpected,
// started, startFailed.
const QLPerfTraceRecorderLinux::ChildTexts QLPerfTraceRecorderLinux::sampleTexts_ = {
    "perf callstack sample process",
    "failed to send SIGINT to perf callstack sample process ",
    "failed to wait for exited perf callstack sample process ",
    "perf callstack sample process exited with status ",
    "perf callstack sample process exited unexpectedly with status ",
    "started perf sample process ",
    "failed to start perf sample process: "};
const QLPerfTraceRecorderLinux::ChildTexts QLPerfTraceRecorderLinux::syscallTexts_ = {
    "perf syscall trace process",
    "failed to send SIGINT to perf syscall trace process ",
    "failed to wait for exited perf syscall trace process ",
    "perf syscall trace process exited with status ",
    "perf syscall trace process exited unexpectedly with status ",
    "started perf syscall trace process ",
    "failed to start perf syscall trace process: "};
const QLPerfTraceRecorderLinux::ChildTexts QLPerfTraceRecorderLinux::schedTexts_ = {
    "perf scheduler trace process",
    "failed to send SIGINT to perf scheduler trace process ",
    "failed to wait for exited perf scheduler trace process ",
    "perf scheduler trace process exited with status ",
    "perf scheduler trace process exited unexpectedly with status ",
    "started perf scheduler trace process ",
    "failed to start perf scheduler trace process: "};

// A pid of -1 means "no child" all through this class, and a descriptor of -1 "not open";
// `_stopChild`, `_forgetChild` and the destructor rely on both. A tick of 0 means that no time is
// known yet.
QLPerfTraceRecorderLinux::QLPerfTraceRecorderLinux(const boost::shared_ptr<QLSessionConfig>& config)
    : QLSampler(config),
      schedTracePid(-1),
      schedTraceStartTick(0),
      schedTraceEndTick(0),
      syscallTracePid(-1),
      syscallTraceStartTick(0),
      syscallTraceEndTick(0),
      samplePid(-1),
      sampleStartTick(0),
      sampleEndTick(0),
      ownPid(static_cast<int32_t>(::getpid())),
      taskInfoManager(new QLPerfTaskInfoManager(config_)),
      threadStates(new ThreadStateMap(11)),
      processMaps(new QLPerfProcessMaps()),
      schedTraceHandle(-1),
      syscallTraceHandle(-1),
      sampleHandle(-1),
      exitGate(new ExitGate(this)) {
    // One state per processor, made once. The table does not grow later: `_queueSampleRecord`
    // marks a sample of a processor beyond it, and the handling skips that sample with a warning.
    const uint32_t processors = LocalMachineProcessorCount();
    cpuStates.reserve(processors);
    for (uint32_t i = 0; i < processors; ++i) cpuStates.emplace_back(new QLPerfCpuState());

    // The directory the recording's files go to is chosen now, when the
    // recorder is made, not when it first records.
    GetTempDirectory();
    setCollectCallStacks(true);
    setGatherKernelSymbols(true);
    // Passes the configuration on to the task records. There is no driver to pass it to yet;
    // `_startDriver` does that when it first runs.
    setConfig(config_);
    // Added last, so that a report arriving from here on finds all members built.
    QLProcessManager::defaultManager().childExitDelegate.addObserver(ExitObserver(exitGate));
}

// The order matters. The observer goes first and the gate is cleared next, so no exit report can
// run while the recording is aborted and the descriptors are closed. The gate's lock is released
// before `lock_` is taken, since a report takes the two in the order gate, then `lock_`.
QLPerfTraceRecorderLinux::~QLPerfTraceRecorderLinux() {
    QLProcessManager::defaultManager().childExitDelegate.removeObserver(ExitObserver(exitGate));
    {
        // Waits for a report being delivered to this recorder.
        std::lock_guard<std::mutex> guard(exitGate->lock);
        exitGate->recorder = nullptr;
    }
    {
        // A perf child left running would record the whole machine with
        // nobody to stop it.
        Guard guard(lock_);
        // Stops and reaps the children still running through `_abort`, so what is left to close
        // below belongs to no child this recorder still follows.
        if (active_) abort();
    }
    // The descriptors are guarded by this lock everywhere else, and are closed under it here too.
    std::lock_guard<std::mutex> guard(childLock);
    for (int* handle : {&schedTraceHandle, &syscallTraceHandle, &sampleHandle})
        if (*handle >= 0) ::close(*handle);
    for (ChildControl* control : {&schedTraceControl, &syscallTraceControl, &sampleControl})
        for (int fd : {control->command, control->answer})
            if (fd >= 0) ::close(fd);
}

// Answers for the two errors this class sets itself and leaves other ids to the base class. True
// means that a text was written. The blanks that open the continuation lines are part of the text
// and indent it.
bool QLPerfTraceRecorderLinux::getErrorMessage(std::ostream& os, const std::string& errorId) const {
    if (errorId == QLPerfTraceRecorderLinuxErrorPerfExitedUnexpectedly) {
        os << "The perf process used to collect profiling data exited unexpectedly." << std::endl;
        os << "       The selected profiling configuration may not be compatible with this" << std::endl;
        os << "       system.";
        return true;
    }
    if (errorId == QLPerfTraceRecorderLinuxErrorPerfNotRecording) {
        os << "The perf process used to collect profiling data did not begin recording" << std::endl;
        // Prints the limit in force, so the message follows a change of `startWaitLimit_`.
        os << "       within " << startWaitLimit_ << " seconds. The system may be too busy to profile.";
        return true;
    }
    return QLSampler::getErrorMessage(os, errorId);
}

bool QLPerfTraceRecorderLinux::getWarningMessage(std::ostream& os, const std::string& warningId) const {
    return QLSampler::getWarningMessage(os, warningId);
}

bool QLPerfTraceRecorderLinux::setConfig(const boost::shared_ptr<QLSessionConfig>& config) {
    Guard guard(lock_);
    // Refused while recording: the children were started from the present configuration, and the
    // collect decides by it which files to read.
    if (active_) return false;
    if (!QLSampler::setConfig(config)) return false;
    // Passes on `config_`, which the base class has just set, and not the argument.
    taskInfoManager->setConfig(config_);
    // The slots hold bare pointers to the manager's task records, so they are emptied wherever the
    // manager is configured anew or cleared.
    taskSlots_.clear();
    // Null until the first `_startDriver`, which hands over the configuration of that moment.
    if (driver) driver->setConfig(config_);
    return true;
}

// Const, as `_usablePerfPath` and `_triggerArguments` call it too: the driver is set up by
// whichever of them comes first, and `driverOnce_` makes the later calls do nothing.
void QLPerfTraceRecorderLinux::_startDriver() const {
    std::call_once(driverOnce_, [this] {
        const boost::shared_ptr<QLProfileDriverLinuxPerf> perf = QLProfileDriverLinuxPerf::defaultDriver();
        if (perf && perf->isAvailable()) {
            // A driver loaded already is only initialised; one that is not is loaded first, and is
            // left uninitialised where loading fails.
            if (perf->isLoaded())
                perf->init();
            else if (perf->load({}))
                perf->init();
        }
        if (perf) perf->setConfig(config_);
        // Set even when perf is not available or failed to load. A driver that is not null
        // therefore proves nothing about a usable perf; `_usablePerfPath` tests for that.
        driver = perf;
    });
}

// Brings up all three children, waits for them to record and only then fixes the start time. A
// false return leaves those that did start running, for the abort that follows.
bool QLPerfTraceRecorderLinux::_start() {
    _startDriver();
    const bool ok = QLSampler::_start();
    // The thread states and the slots go together: a slot caches a pointer into `threadStates`,
    // which would dangle if only the map were cleared.
    threadStates->clear();
    taskSlots_.clear();
    QLThread::updateThreadList(false);
    // The three results are kept apart and not joined with `&&`, so each child is tried, and each
    // failure logged, even when an earlier one failed. A kind of tracing that is turned off counts
    // as started.
    const bool sched = _startSchedulerTracing();
    const bool syscalls = _startSystemCallTracing();
    const bool samples = _startSampling();
    // Only a start whose children all run waits for them; the abort that
    // follows a failed one stops those that do.
    const bool recording = ok && sched && syscalls && samples && _awaitRecording();
    // Waited for on failure as well, so no registration is still running in the background when
    // the start returns.
    _awaitRegistrations();
    if (recording) {
        // The recording begins when perf records.
        startTime_ = _now();
        // Set for the time of the recording only: `_collect` replaces it by the earliest time
        // found in the files.
        startTick_ = TimeNanos();
    }
    return recording;
}

// Watches the answer pipe of each running child until the text "ack" has arrived on all of them.
// False means that a child ended, that the time ran out or that polling failed. No child at all
// counts as recording at once.
bool QLPerfTraceRecorderLinux::_awaitRecording() {
    struct Waiting {
        int answer;
        const ChildTexts* texts;
        // The text received so far, gathered because one answer may come in pieces: "a" and then
        // "ck" is still found.
        std::string said;
    };
    std::vector<Waiting> waiting;
    {
        // Copies of the answer ends: the exit observer may forget a child
        // (and close its ends) meanwhile.
        std::lock_guard<std::mutex> guard(childLock);
        for (const auto& child :
             {std::make_pair(&schedTraceControl, &schedTexts_), std::make_pair(&syscallTraceControl, &syscallTexts_),
              std::make_pair(&sampleControl, &sampleTexts_)}) {
            // No child of this kind runs: its tracing is turned off.
            if (child.first->answer < 0) continue;
            // A copy numbered 3 or higher, so that it cannot land on a closed standard stream, and
            // closed on exec, so that no child inherits it.
            const int copy = ::fcntl(child.first->answer, F_DUPFD_CLOEXEC, 3);
            if (copy >= 0) waiting.push_back({copy, child.second, std::string()});
        }
    }
    // Closes the copies still waited for, whichever way the method is left. A child that has
    // answered has its copy closed and is taken off the list in the same step, so none is closed
    // twice.
    struct Closer {
        std::vector<Waiting>& all;
        ~Closer() {
            for (const Waiting& w : all) ::close(w.answer);
        }
    } closer{waiting};
    const auto deadline = deadlineAfter(startWaitLimit_);
    while (!waiting.empty()) {
        // Built anew in each round, as the list shrinks. Entry i here belongs to entry i of
        // `waiting`, which the loop below depends on.
        std::vector<pollfd> ready;
        for (const Waiting& w : waiting) ready.push_back({w.answer, POLLIN, 0});
        const auto now = std::chrono::steady_clock::now();
        // Rounded up by one millisecond, so that the last fraction of a millisecond is waited out
        // and not spun through.
        const long long left =
            now >= deadline ? 0 : std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
        const int events = ::poll(ready.data(), ready.size(), static_cast<int>(std::min<long long>(left, 1000)));
        // An interrupted poll leaves all `revents` at 0, so the loop below passes over each child
        // and the deadline is still tested. Another failure ends the wait with a false result.
        if (events < 0 && errno != EINTR) break;
        // Walked from the back, because taking out entry i moves only the entries behind it, which
        // have been dealt with in this round.
        for (std::size_t i = ready.size(); i-- > 0;) {
            if (!(ready[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            Waiting& w = waiting[i];
            char bytes[64];
            const ssize_t got = ::read(w.answer, bytes, sizeof bytes);
            if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
            // A read of 0 bytes is the end of the pipe. It comes once the last writing end is
            // closed, which is perf's own, since `_spawnChild` closes this process's copy.
            if (got <= 0) {
                // Ended before it recorded: its exit status says why.
                QL_LOG_ERROR(w.texts->process << " ended before it began recording");
                sessionErrors_.setErrorId(QLPerfTraceRecorderLinuxErrorPerfExitedUnexpectedly);
                return false;
            }
            w.said.append(bytes, static_cast<std::size_t>(got));
            // Searched for in all the text gathered and not just in the last piece, so that an
            // answer split between two reads counts.
            if (w.said.find("ack") != std::string::npos) {
                QL_LOG_DEBUG(w.texts->process << " records");
                ::close(w.answer);
                waiting.erase(waiting.begin() + static_cast<std::ptrdiff_t>(i));
            } else if (w.said.size() > 256) {
                // Keeps a child that writes much without answering from growing the text without
                // bound. The last 3 characters stay, enough for an "ack" whose beginning has
                // already come.
                w.said.erase(0, w.said.size() - 3);
            }
        }
        // Tested after the answers were read, so one that arrived just in time still counts. Only
        // the first child that is late is named in the log.
        if (!waiting.empty() && std::chrono::steady_clock::now() >= deadline) {
            QL_LOG_ERROR(waiting.front().texts->process << " did not begin recording within " << startWaitLimit_
                                                        << " seconds");
            sessionErrors_.setErrorId(QLPerfTraceRecorderLinuxErrorPerfNotRecording);
            return false;
        }
    }
    // Reached with children left only after a failed poll, which makes this false.
    return waiting.empty();
}

// Waits for the thread registrations that `_spawnChild` started in the background, and empties the
// list for the next start.
void QLPerfTraceRecorderLinux::_awaitRegistrations() {
    for (std::future<void>& registration : registrations_) registration.wait();
    registrations_.clear();
}

// Gives the path of an executable perf, or an empty string after logging that there is none. A
// path that is not empty also proves that `driver` is set, which is why the start methods use the
// driver without a test of their own. Looked up at each start, as the tool can come or go between
// two recordings.
std::string QLPerfTraceRecorderLinux::_usablePerfPath() const {
    _startDriver();
    const std::string path = driver ? driver->perfBinaryPath() : std::string();
    if (path.empty() || !FileExists(path) || !FileCanExecute(path)) {
        QL_LOG_ERROR("'perf' command line tool not found");
        return std::string();
    }
    return path;
}

bool QLPerfTraceRecorderLinux::_createDataFile(std::string& path, const char* prefix, const char* what) const {
    // Never a name chosen in advance: perf runs as root and would write
    // through whatever another user left at a predictable name.
    if (GetTempDirectory().empty() || !CreateTempFile(path, prefix)) {
        // Emptied so that `_collect`, which passes over an empty path, does not read or remove a
        // file of an earlier name.
        path.clear();
        QL_LOG_ERROR("failed to create temporary file for perf " << what << " data");
        return false;
    }
    QL_LOG_DEBUG("created temporary file for perf " << what << " data: " << path);
    return true;
}

// Starts one perf child and fills in its pid, handle and pipe ends. On failure both pipes are
// closed and `pid` is -1 or unchanged, so there is nothing left to stop. The enabling command is
// written before perf exists: the 7 bytes lie in the pipe's buffer until perf reads them.
bool QLPerfTraceRecorderLinux::_spawnChild(const std::string& perf, std::vector<std::string> arguments,
                                           const std::string& dataPath, int32_t& pid, int& handle,
                                           ChildControl& control, const ChildTexts& texts) {
    // perf starts with its events disabled and finds the command to enable
    // them waiting: it reads it once it has read the machine's tasks, and
    // answers once it records. Its ends are close-on-exec here, so that no
    // other child keeps them.
    int command[2] = {-1, -1}, answer[2] = {-1, -1};
    if (::pipe2(command, O_CLOEXEC) != 0 || ::pipe2(answer, O_CLOEXEC) != 0 ||
        ::write(command[1], "enable\n", 7) != 7) {
        // Kept before the closing below, which may change errno.
        const int error = errno;
        for (int fd : {command[0], command[1], answer[0], answer[1]})
            if (fd >= 0) ::close(fd);
        QL_LOG_ERROR(texts.startFailed << std::strerror(error));
        return false;
    }
    // A delay of -1 makes perf start with its events disabled, to be enabled through the control
    // descriptor named next.
    arguments.push_back("--delay=-1");
    // With a command pipe read at 5 and an answer pipe written at 8 this becomes
    // "--control=fd:5,8": perf takes commands from the first and acknowledges on the second.
    arguments.push_back("--control=fd:" + std::to_string(command[0]) + "," + std::to_string(answer[1]));
    arguments.push_back("-o");
    arguments.push_back(dataPath);
    int child;
    int error = 0;
    {
        // Held until the child is recorded, so its exit report waits for it.
        std::lock_guard<std::mutex> guard(childLock);
        // The two descriptors listed last are those the child is to keep in spite of their
        // close-on-exec mark; the other two ends stay on this side.
        child = QLProcessManager::defaultManager().spawn(perf, arguments, GetTempDirectory(), {command[0], answer[1]});
        // Read at once, since releasing the lock, closing descriptors or logging could overwrite
        // it.
        error = errno;
        // Stores -1 when the spawn failed, which reads as "no child" later.
        pid = child;
        if (child != -1) {
            // Opened while `childLock` keeps the exit handler from reaping this child, as a reaped
            // pid could already belong to another process.
            handle = openProcessHandle(child);
            // The command end stays open while perf runs: perf would read an
            // end of file there for ever.
            control.command = command[1];
            // This process's copy of the writing end is closed below. Left open, it would keep the
            // pipe from ever reaching its end, and `_awaitRecording` would not notice a perf that
            // died.
            control.answer = answer[0];
        }
    }
    ::close(command[0]);
    ::close(answer[1]);
    if (child == -1) {
        ::close(command[1]);
        ::close(answer[0]);
        QL_LOG_ERROR(texts.startFailed << std::strerror(error));
        return false;
    }
    QL_LOG_DEBUG(texts.started << child);
    // The child runs perf by now (a spawn answers after the exec). Loading its
    // section map takes long enough to be worth doing beside the next spawn;
    // the id, taken here, keeps a reused pid from being registered instead.
    const QLProcessId process = QLProcessIdFromNativeIdentifier(child);
    // Captures its values by copy, because it may still run after this call has returned. The
    // failure is only logged: a recording works without the registration.
    const auto registration = [process, child] {
        try {
            QLThread::updateThreadListForProcess(process, true);
        } catch (const std::exception& e) {
            QL_LOG_ERROR("failed to register perf process " << child << ": " << e.what());
        }
    };
    try {
        // The future is kept so that `_start` can wait for it. Dropping it here would block at
        // once, since the future of `std::async` waits in its destructor.
        registrations_.push_back(std::async(std::launch::async, registration));
    } catch (const std::system_error&) {
        registration();  // no thread to be had: register here
    }
    return true;
}

// Returns true without a child when scheduler tracing is turned off; the pid then stays at -1 and
// a stop passes over it. The archiver of an earlier recording is dropped in either case.
bool QLPerfTraceRecorderLinux::_startSchedulerTracing() {
    threadTenureArchiver.reset();
    if (!config_->schedTraceConfig || !config_->schedTraceConfig->isEnabled()) return true;
    const std::string perf = _usablePerfPath();
    if (perf.empty()) return false;
    if (!_createDataFile(schedTraceDataPath, TEMP_TRACE_DATA_FILE_PREFIX, "scheduler trace")) return false;
    // The driver is used without a test, as the path found above proves that there is one.
    return _spawnChild(perf, _schedTraceArguments(driver->needsForceOverwriteFlag()), schedTraceDataPath, schedTracePid,
                       schedTraceHandle, schedTraceControl, schedTexts_);
}

// Records on all processors (-a) with the raw tracepoint data (-R), which holds the fields of the
// switch, and without filling the build-id cache (-N). A period of 1 (-c 1) takes each switch and
// not a selection: the tenures are built from unbroken pairs of switches.
std::vector<std::string> QLPerfTraceRecorderLinux::_schedTraceArguments(bool forceOverwrite) {
    std::vector<std::string> arguments = {"record", "-a", "-R"};
    if (forceOverwrite) arguments.push_back("-f");
    arguments.insert(arguments.end(), {"-N", "-c", "1", "-e", "sched:sched_switch"});
    return arguments;
}

// Works as `_startSchedulerTracing` does: turned off counts as success, and the archiver of an
// earlier recording is dropped first.
bool QLPerfTraceRecorderLinux::_startSystemCallTracing() {
    systemCallTenureArchiver.reset();
    if (!config_->syscallTraceConfig || !config_->syscallTraceConfig->isEnabled()) return true;
    const std::string perf = _usablePerfPath();
    if (perf.empty()) return false;
    if (!_createDataFile(syscallTraceDataPath, TEMP_TRACE_DATA_FILE_PREFIX, "syscall trace")) return false;
    return _spawnChild(perf,
                       _syscallTraceArguments(driver->needsForceOverwriteFlag(), driver->isFilterSupported(), ownPid),
                       syscallTraceDataPath, syscallTracePid, syscallTraceHandle, syscallTraceControl, syscallTexts_);
}

std::vector<std::string> QLPerfTraceRecorderLinux::_syscallTraceArguments(bool forceOverwrite, bool filter,
                                                                          int32_t ownPid) {
    std::vector<std::string> arguments = {"record", "-a"};
    if (forceOverwrite) arguments.push_back("-f");
    arguments.push_back("-N");
    // The process manager puts each child's own pid for %PID%: the trace
    // leaves out the system calls of perf and of this process.
    std::string filterArgument;
    // With an own pid of 1234 the argument reads "--filter=(common_pid!=%PID%&&common_pid!=1234)";
    // the doubled percent signs are how `snprintf` writes single ones. Without support for filters
    // the trace also holds the calls of perf and of this process.
    if (filter) {
        char buffer[512];
        std::snprintf(buffer, sizeof buffer, "--filter=(common_pid!=%%PID%%&&common_pid!=%d)", ownPid);
        filterArgument = buffer;
    }
    // A filter applies to the event named just before it, so it is repeated after each of the two.
    for (const char* event : {"raw_syscalls:sys_enter", "raw_syscalls:sys_exit"}) {
        arguments.push_back("-e");
        arguments.push_back(event);
        if (filter) arguments.push_back(filterArgument);
    }
    return arguments;
}

// Appends the event to sample on and the count of events between two samples ("-e", "-c"). Returns
// false, with the reason logged and the arguments untouched, when the configuration gives no
// usable trigger.
bool QLPerfTraceRecorderLinux::_triggerArguments(std::vector<std::string>& arguments) const {
    _startDriver();
    // Without a timer configuration the interval is 0. The count then comes out as 0, and the
    // tests below refuse it as too short.
    const double interval = config_->timerConfig ? config_->timerConfig->interval : 0.0;
    std::string event;
    uint64_t count = 0;
    switch (config_->trigger) {
        case QLSessionConfig::TRIGGER_TIMER: {
            // Without a hardware cycles event perf would count cpu-cycles on
            // its clock in nanoseconds, the count of cycles taken for one:
            // the processor's time is sampled on that clock at the interval
            // asked for instead.
            const QLPerfMonEventId& cycles = driver ? driver->cyclesPerfEvent() : QLPerfMonEventId::EVENT_ID_NULL;
            if (cycles.identifier().empty() || cycles.group() != "Hardware") {
                // In nanoseconds: an interval of 0.001 seconds gives 1000000. Less than 1000, a
                // microsecond, is refused.
                count = QLTickCountFromDouble(interval * 1000000000.0);
                if (count < 1000) {
                    QL_LOG_ERROR("sampling interval of " << count << " nsec is too short");
                    return false;
                }
                QL_LOG_DEBUG("no hardware cycles event: the processor time is sampled with cpu-clock");
                event = "cpu-clock";
                break;
            }
            // Needed to turn the interval into a count of cycles; without it no count can be
            // given, so the start fails.
            const uint64_t frequency = LocalMachineProcessorFrequency();
            if (frequency == 0) {
                QL_LOG_ERROR("unable to determine processor frequency");
                return false;
            }
            // At 3 GHz an interval of 0.001 seconds gives 3000000 cycles. The floor of 1000 is
            // counted in cycles here and not in nanoseconds, so at that speed it lies at about a
            // third of a microsecond.
            count = QLTickCountFromDouble(static_cast<double>(frequency) * interval);
            if (count < 1000) {
                QL_LOG_ERROR("sampling interval of " << count << " CPU clocks is too short");
                return false;
            }
            event = cycles.identifier();
            break;
        }
        // The same count of nanoseconds as in the fallback above, but chosen by the configuration
        // whatever hardware events there are.
        case QLSessionConfig::TRIGGER_TIMER_OS:
            count = QLTickCountFromDouble(interval * 1000000000.0);
            if (count < 1000) {
                QL_LOG_ERROR("sampling interval of " << count << " nsec is too short");
                return false;
            }
            event = "cpu-clock";
            break;
        case QLSessionConfig::TRIGGER_EVENT: {
            // Only an event perf listed: anything else after "-e" could name a
            // program, a probe or a file for perf to load as root.
            const QLPerfMonEventId& mapped = driver ? driver->triggerEvent() : QLPerfMonEventId::EVENT_ID_NULL;
            if (mapped.identifier().empty() || !driver->events().count(mapped)) {
                const std::string asked =
                    config_->eventConfig ? config_->eventConfig->triggerEvent.identifier() : std::string();
                QL_LOG_ERROR("unsupported sampling trigger event: " << asked);
                return false;
            }
            event = mapped.identifier();
            // The number of events from one sample to the next, as the configuration gives it.
            count = config_->eventConfig->triggerCount;
            break;
        }
        default:
            QL_LOG_ERROR("unsupported sampling trigger: " << static_cast<uint32_t>(config_->trigger));
            return false;
    }
    // Added as separate arguments, so the event's name reaches perf as one word whatever
    // characters it holds.
    arguments.insert(arguments.end(), {"-e", event, "-c", std::to_string(count)});
    return true;
}

// Unlike the two kinds of tracing, sampling has no switch that turns it off: a start without a
// usable perf or trigger fails here.
bool QLPerfTraceRecorderLinux::_startSampling() {
    store_.reset();
    const std::string perf = _usablePerfPath();
    if (perf.empty()) return false;
    std::vector<std::string> arguments = _sampleArguments(driver->needsForceOverwriteFlag());
    // Settled before the data file is made, so that a trigger that is refused leaves no temporary
    // file behind.
    if (!_triggerArguments(arguments)) return false;
    if (!_createDataFile(sampleDataPath, TEMP_SAMPLE_DATA_FILE_PREFIX, "sample")) return false;
    return _spawnChild(perf, arguments, sampleDataPath, samplePid, sampleHandle, sampleControl, sampleTexts_);
}

// As for the scheduler trace, but with call chains (-g) and without an event, which
// `_triggerArguments` adds. The raw data asked for with -R is what `_queueSampleRecord` tells the
// kinds of records apart by.
std::vector<std::string> QLPerfTraceRecorderLinux::_sampleArguments(bool forceOverwrite) {
    std::vector<std::string> arguments = {"record", "-a", "-R", "-g"};
    if (forceOverwrite) arguments.push_back("-f");
    arguments.push_back("-N");
    return arguments;
}

// Returns the child's members to "no child" and closes its descriptors. The caller holds
// `childLock` and has reaped the child or failed to; nothing is signalled here. Calling it twice
// does no harm, as each descriptor is set to -1 once closed.
void QLPerfTraceRecorderLinux::_forgetChild(int32_t& pid, int& handle, ChildControl& control) {
    pid = -1;
    if (handle >= 0) ::close(handle);
    handle = -1;
    for (int* fd : {&control.command, &control.answer}) {
        if (*fd >= 0) ::close(*fd);
        *fd = -1;
    }
}

// Ends one child in steps: wait until it catches SIGINT, send SIGINT, wait for the end, and kill
// it if the time runs out. Each return is true, since the child is gone afterwards in any case; a
// bad ending is told through `sessionErrors_` instead. `childLock` is held throughout, so an exit
// report for the same pid waits and then finds no child of that number.
bool QLPerfTraceRecorderLinux::_stopChild(int32_t& pid, int& handle, ChildControl& control, const ChildTexts& texts) {
    std::lock_guard<std::mutex> guard(childLock);
    // There was no child, or the exit handler has already reaped it.
    if (pid == -1) return true;
    // A perf stopped right after it started still writes its file.
    awaitSigintHandler(pid, stopWaitLimit_);
    // A failure is only logged. The child may have ended by itself, and the wait below still has
    // to reap it.
    if (sendSignal(pid, handle, SIGINT) != 0) {
        const int error = errno;
        QL_LOG_WARNING(texts.sigint << pid << " - " << std::strerror(error) << " (" << error << ")");
    }
    int status = 0;
    bool killed = false;
    pid_t waited = waitWithin(pid, handle, stopWaitLimit_, status);
    // 0 means that the time ran out with the child still running.
    if (waited == 0) {
        QL_LOG_WARNING(texts.process << " " << pid << " did not end within " << stopWaitLimit_
                                     << " seconds of SIGINT - killed");
        sendSignal(pid, handle, SIGKILL);
        killed = true;
        // SIGKILL cannot be caught, so this wait needs no limit of its own.
        waited = waitBlocking(pid, status);
    }
    // Nothing could be waited for, so there is no status to judge: the child is forgotten without
    // an error being set.
    if (waited == -1) {
        const int error = errno;
        QL_LOG_WARNING(texts.wait << pid << " - " << std::strerror(error) << " (" << error << ")");
        _forgetChild(pid, handle, control);
        return true;
    }
    _forgetChild(pid, handle, control);
    // A perf that had to be killed may not have finished its file, so that counts as a failure
    // even though this class sent the signal.
    bool failed = killed;
    // An end by SIGINT itself is not a failure, as that is the signal sent above. An exit status
    // other than 0 and any other signal are.
    if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
        QL_LOG_WARNING(texts.status << WEXITSTATUS(status));
        failed = true;
    } else if (WIFSIGNALED(status) && WTERMSIG(status) != SIGINT && !killed) {
        QL_LOG_WARNING(texts.process << " ended by signal " << WTERMSIG(status));
        failed = true;
    }
    if (failed) sessionErrors_.setErrorId(QLPerfTraceRecorderLinuxErrorPerfExitedUnexpectedly);
    return true;
}

bool QLPerfTraceRecorderLinux::_stopSampling() {
    return _stopChild(samplePid, sampleHandle, sampleControl, sampleTexts_);
}

bool QLPerfTraceRecorderLinux::_stopSystemCallTracing() {
    return _stopChild(syscallTracePid, syscallTraceHandle, syscallTraceControl, syscallTexts_);
}

bool QLPerfTraceRecorderLinux::_stopSchedulerTracing() {
    return _stopChild(schedTracePid, schedTraceHandle, schedTraceControl, schedTexts_);
}

// Stops the children in the reverse order of their start, so the scheduler trace, begun first,
// also ends last. All three are stopped before the results are joined, so one failing does not
// leave another running.
bool QLPerfTraceRecorderLinux::_stop() {
    const bool samples = _stopSampling();
    const bool syscalls = _stopSystemCallTracing();
    const bool sched = _stopSchedulerTracing();
    QLThread::updateThreadList(false);
    return samples && syscalls && sched;
}

// Stops all the children whatever the base class answers; only that answer is returned.
bool QLPerfTraceRecorderLinux::_abort() {
    const bool ok = QLSampler::_abort();
    _stopSampling();
    _stopSystemCallTracing();
    _stopSchedulerTracing();
    return ok;
}

// Turns the recorded files into the profile's data. The files are read one after another, then the
// range of ticks is fixed, then open tenures are closed and all ticks moved to start at 0, and
// only then are the stores handed to the profile. A false return means that a file could not be
// read; the data of the others is still handed over.
bool QLPerfTraceRecorderLinux::_collect() {
    bool ok = QLSampler::_collect();
    // Forgets the values set when the recording started. They are found again from the files, and
    // 0 marks "no time seen".
    startTick_ = endTick_ = 0;
    schedTraceStartTick = schedTraceEndTick = 0;
    syscallTraceStartTick = syscallTraceEndTick = 0;
    sampleStartTick = sampleEndTick = 0;
    dataCorrupt_ = false;
    taskInfoManager->clear();
    taskSlots_.clear();
    // The processor states point into the task records just dropped: a
    // file of the last collect's kind would otherwise find them there.
    for (const std::unique_ptr<QLPerfCpuState>& state : cpuStates) state->reset();
    taskInfoManager->addKernelTaskInfo(gatherKernelSymbols());
    processMaps->clear();
    store_.reset();
    threadTenureArchiver.reset();
    systemCallTenureArchiver.reset();

    // Reads one file and then removes it, or leaves it in place when the debug switch asks for
    // that. It is removed even when reading failed.
    const auto readFile = [this, &ok](std::string& path, const char* what, uint64_t& first, uint64_t& last) {
        QL_LOG_DEBUG("recorded " << FileSizeBytes(path) << " bytes of perf " << what << " data to " << path);
        // The reading stands to the left of `&&`, so this file is read even when an earlier one
        // has failed.
        ok = _collectPerfData(path, first, last) && ok;
        if (debugPerfTrace_ && (_QLLogDebug || _QLPrintDebug)) {
            std::ostringstream range;
            // The ticks are nanoseconds and are printed as seconds with six digits: 12345678900
            // becomes 12.345679.
            range << std::fixed << std::setprecision(6) << static_cast<double>(first) * 1e-9 << ".."
                  << static_cast<double>(last) * 1e-9;
            QL_LOG_DEBUG("perf " << what << " data tick range for " << path << ": " << range.str());
        }
        if (debugKeepPerfTraceData_)
            QL_LOG_MESSAGE("kept perf data file " << path);
        else
            FileRemove(path);
    };

    if (config_->schedTraceConfig && config_->schedTraceConfig->isEnabled() && !schedTraceDataPath.empty() &&
        FileExists(schedTraceDataPath)) {
        for (const std::unique_ptr<QLPerfCpuState>& state : cpuStates) state->reset();
        // Made before the file is read, because the handling of each switch files straight into
        // it. The two files below are treated in the same way.
        threadTenureArchiver.reset(new QLThreadTenureArchiver());
        readFile(schedTraceDataPath, "scheduler trace", schedTraceStartTick, schedTraceEndTick);
    }
    // Emptied whether the file was read or not, so a second collect does not look for it again.
    schedTraceDataPath.clear();
    // The processor states are not reset here: the scheduler runs still
    // open are closed after all files are read.
    if (config_->syscallTraceConfig && config_->syscallTraceConfig->isEnabled() && !syscallTraceDataPath.empty() &&
        FileExists(syscallTraceDataPath)) {
        systemCallTenureArchiver.reset(new QLSystemCallTenureArchiver());
        readFile(syscallTraceDataPath, "syscall trace", syscallTraceStartTick, syscallTraceEndTick);
    }
    syscallTraceDataPath.clear();
    if (!sampleDataPath.empty() && FileExists(sampleDataPath)) {
        // Sampling has no switch in the configuration, so the file's presence alone decides.
        store_.reset(new QLUniqueCallStackTenureArchiver());
        readFile(sampleDataPath, "sample", sampleStartTick, sampleEndTick);
    }
    sampleDataPath.clear();
    // Frames of processes that have ended resolve through the files the
    // recording saw them map.
    processMaps->registerEndedProcesses(*taskInfoManager);
    // Ended processes are named as the recording last saw them.
    taskInfoManager->nameEndedProcesses();

    // The earliest of the times that are known; a 0 is a file that was not read or held no times.
    // First ticks of 0, 500 and 400 give 400.
    for (const uint64_t first : {schedTraceStartTick, syscallTraceStartTick, sampleStartTick})
        if (first != 0 && (startTick_ == 0 || first < startTick_)) startTick_ = first;
    // The latest time of all files, where a file without times contributes 0 and so does not
    // matter.
    endTick_ = std::max({schedTraceEndTick, syscallTraceEndTick, sampleEndTick});
    if (lostSampleCount_ != 0) sessionErrors_.setWarningId(QLSamplerWarningBufferOverflow);
    if (dataCorrupt_) sessionErrors_.setWarningId(QLSamplerWarningBufferCorrupt);

    // The length of the recording, and the end of the tick range given with each store below,
    // which begins at 0. The `min` keeps the subtraction from wrapping. From 400 to 1000 the span
    // is 600.
    const uint64_t span = endTick_ - std::min(startTick_, endTick_);
    // Has to come before the stores are handed over: it adds the tenures still open and moves the
    // ticks.
    _finalizeTraceData();
    if (threadTenureArchiver && !threadTenureArchiver->samples().empty())
        profile_->setThreadTenureData(boost::shared_ptr<QLSessionDataThreadTenures>(
            new QLSessionDataThreadTenures(startTime_, endTime_, 0, span, threadTenureArchiver)));
    if (systemCallTenureArchiver && !systemCallTenureArchiver->samples().empty())
        profile_->setSystemCallData(boost::shared_ptr<QLSessionDataSystemCallTenures>(
            new QLSessionDataSystemCallTenures(startTime_, endTime_, 0, span, systemCallTenureArchiver)));
    _finalizeSampleData();
    if (store_ && !store_->samples().empty())
        profile_->setCallStackData(boost::shared_ptr<QLSessionDataCallStackTenures>(
            new QLSessionDataCallStackTenures(startTime_, endTime_, 0, span, store_)));
    {
        // The children were reaped when the recording stopped; this returns their pids to "no
        // child" under the lock that guards them.
        std::lock_guard<std::mutex> guard(childLock);
        samplePid = schedTracePid = syscallTracePid = -1;
    }
    return ok;
}

namespace {

// A tick moved to the session's start; one before it (a sample without a
// time in a recording whose other files have times) becomes 0 instead of
// wrapping around.
uint64_t rebased(uint64_t tick, uint64_t start) { return tick > start ? tick - start : 0; }

// Shifts a whole store in place. With a start of 400 a tenure from 500 to 900 becomes one from 100
// to 500. It must run once per store, after the last tenure is filed, since a second run would
// shift the ticks again.
template <class Store>
void rebaseStore(Store& store, uint64_t start) {
    for (const auto& sample : store.samples()) {
        sample->setBeginTick(rebased(sample->beginTick(), start));
        sample->setEndTick(rebased(sample->endTick(), start));
    }
}

}  // namespace

// Closes the run still open on each processor at the end of the recording, then moves the ticks of
// both trace stores to the session's start. System calls still open are left out: they are filed
// at their exit only.
void QLPerfTraceRecorderLinux::_finalizeTraceData() {
    if (threadTenureArchiver) {
        for (size_t i = 0; i < cpuStates.size(); ++i) {
            QLPerfCpuState& state = *cpuStates[i];
            // No switch was handled on this processor, so nothing is known to have run there.
            if (!state.taskInfo) continue;
            const QLPerfTaskInfo& task = *state.taskInfo;
            if (debugPerfTrace_)
                QL_LOG_DEBUG("faking end of thread tenure for tid: " << task.tid << " comm:" << task.comm
                                                                     << " cpu:" << i);
            if (!task.threadId || !task.threadId->isValid()) QL_LOG_WARNING("cpu:" << i << " thread id is not valid");
            // A context cannot be built without a thread id.
            if (!task.threadId) continue;
            // No switch tells why this run ended, so its reason is unknown, and its end is the end
            // of all the files and not just of the scheduler's.
            threadTenureArchiver->archive(
                QLContext::uniqueContext(*task.threadId, static_cast<unsigned>(i), QLContext::SUPERVISOR),
                state.startTick, endTick_, QLAbstractThreadTenure::UNKNOWN, state.priority);
            if (debugPerfTrace_ && _QLPrintDebug) {
                std::ostringstream text;
                text << "DEBUG: " << threadTenureArchiver->samples().back();
                _PRINT(text.str(), _QLCallstackDebug);
            }
        }
        // After the open runs were filed with ticks of the recording's clock, so that they are
        // moved along with the rest.
        rebaseStore(*threadTenureArchiver, startTick_);
    }
    if (systemCallTenureArchiver) rebaseStore(*systemCallTenureArchiver, startTick_);
}

// A call-stack sample lasts until the next one on its processor. The last sample of each has no
// successor and is ended here at the end of the recording.
void QLPerfTraceRecorderLinux::_finalizeSampleData() {
    if (!store_) return;
    for (size_t i = 0; i < cpuStates.size(); ++i) {
        QLPerfCpuState& state = *cpuStates[i];
        if (!state.samplePending) continue;
        if (debugPerfTrace_) QL_LOG_DEBUG("faking end of sample on cpu:" << i);
        // The frames are those `_handleCallStackSample` left in the state; they are filed before
        // `samplePending` is taken back.
        store_->archive(*state.sampleContext, state.sampleTick, endTick_, state.sampleFrames);
        state.samplePending = false;
    }
    rebaseStore(*store_, startTick_);
}

namespace {

// The fields read from it add up to this: magic, size and attribute size are 8 bytes each, and
// three sections of offset and size are 16 bytes each, so 24 + 48 = 72.
const uint64_t PerfHeaderSize = 72;
// An event attribute's type of a kernel tracepoint.
const uint32_t TracepointEventType = 2;
// A mapping record's misc bit for a mapping of data, and the protection bit
// of an executable one.
const uint16_t MiscMmapData = 1u << 13;
// The same bit of a COMM record: the name comes with an exec, not a rename.
const uint16_t MiscCommExec = 1u << 13;
const uint32_t ProtExec = 0x4;
// Covers the fields read without a further test, the last of them the 8 bytes at offset 56. The
// field at 64 is read only where an attribute gives a size of at least 72.
const uint64_t AttributeMinimumSize = 64;

// The types handled by name when the records are walked. Those below 64 are written by the kernel,
// those from 64 on by perf itself. The five from 64 to 68 must stay in a row, as `RecordNames` is
// indexed by the distance from the first.
enum : uint32_t {
    RecordMmap = 1,
    RecordLost = 2,
    RecordComm = 3,
    RecordExit = 4,
    RecordThrottle = 5,
    RecordUnthrottle = 6,
    RecordFork = 7,
    RecordRead = 8,
    RecordSample = 9,
    RecordMmap2 = 10,
    RecordLostSamples = 13,
    RecordHeaderAttr = 64,
    RecordHeaderEventType = 65,
    RecordHeaderTracingData = 66,
    RecordHeaderBuildId = 67,
    RecordFinishedRound = 68,
    RecordCompressed = 81,
};

// Record types the kernel (1 to 22) and perf's own writing (64 to 83) are
// known to put into a file that hold nothing this reader keeps: skipped
// without a word.
bool knownRecordType(uint32_t type) { return (type >= 10 && type <= 22) || (type >= 69 && type <= 83); }

// The size a file written to a pipe gives in its header: it has no sections.
const uint64_t PipeHeaderSize = 16;

// A stretch of the file: an offset counted from the file's beginning and a length, both in bytes.
// Reading one does not check it; the users test it against the file's size.
struct Section {
    uint64_t offset = 0;
    uint64_t size = 0;
};

// Takes 16 bytes, the offset before the size. The caller makes sure that they are there.
Section readSection(QLDataExtractor& data) {
    Section section;
    section.offset = data.getU64();
    section.size = data.getU64();
    return section;
}

// Copied out byte by byte, as an attribute may lie at any address of the mapping. There is no
// check of the range here: `_readEventAttributes` refuses an attribute too short before its fields
// are read.
uint32_t attributeU32(const void* attribute, std::size_t at) {
    uint32_t value;
    std::memcpy(&value, static_cast<const uint8_t*>(attribute) + at, sizeof value);
    return value;
}

uint64_t attributeU64(const void* attribute, std::size_t at) {
    uint64_t value;
    std::memcpy(&value, static_cast<const uint8_t*>(attribute) + at, sizeof value);
    return value;
}

// The time in the sample id fields that end a side-band record (a mapping,
// a fork) of an event with `sampleType` whose attributes ask for them
// (sample_id_all, bit 18 of the flags); 0 where there is none. The fields
// run TID, TIME, ID, STREAM_ID, CPU, IDENTIFIER, each present as asked, so
// the time is found from the record's end.
uint64_t sideBandTime(const uint8_t* record, uint16_t size, uint64_t sampleType, uint64_t flags) {
    using Sample = QLPerfTraceEventSample;
    if (!(flags & (uint64_t(1) << 18)) || !(sampleType & Sample::SampleTime)) return 0;
    // Starts with the 8 bytes of the time itself and adds 8 for each field that follows it. With
    // ID and CPU present the time begins 8 + 8 + 8 = 24 bytes before the record's end. The thread
    // ids come before the time and are not counted.
    std::size_t back = 8;
    for (const uint64_t field : {Sample::SampleId, Sample::SampleStreamId, Sample::SampleCpu, Sample::SampleIdentifier})
        if (sampleType & field) back += 8;
    // The record also has to hold its 8-byte header, or the place found would lie in front of the
    // fields.
    if (size < 8 + back) return 0;
    QLDataExtractor at(record + size - back, 8);
    return at.getU64();
}

// Indexed by the record type less 64, in the order of the enumeration above.
const char* const RecordNames[] = {"PERF_RECORD_HEADER_ATTR", "PERF_RECORD_HEADER_EVENT_TYPE",
                                   "PERF_RECORD_HEADER_TRACING_DATA", "PERF_RECORD_HEADER_BUILD_ID",
                                   "PERF_RECORD_FINISHED_ROUND"};

void printDebugLine(const std::ostringstream& text) {
    if (_QLPrintDebug) _PRINT("DEBUG: " + text.str(), _QLCallstackDebug);
}

// Gives back the whole pages inside [from, to) of the `size` bytes at `base`,
// a read-only private file mapping or memory that is never read again: they
// leave the resident set (a file's are read again should they be touched).
void releasePages(const uint8_t* base, uint64_t size, uint64_t from, uint64_t to) {
    // The page size does not change while the process runs, so it is asked for once.
    static const uintptr_t page = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
    to = std::min(to, size);
    if (from >= to) return;
    // Rounded inwards, up at the start and down at the end, because `madvise` works on whole pages
    // and one that is only partly inside still holds bytes in use. With pages of 4096 the
    // addresses 5000 to 13000 give 8192 to 12288, which is one page.
    const uintptr_t first = (reinterpret_cast<uintptr_t>(base + from) + page - 1) / page * page;
    const uintptr_t last = reinterpret_cast<uintptr_t>(base + to) / page * page;
    if (first >= last) return;
    ::madvise(reinterpret_cast<void*>(first), static_cast<std::size_t>(last - first), MADV_DONTNEED);
}

// The count and the walk read every record of the file in turn and keep its
// pages mapped: given back behind each pass, they were only mapped again, a
// page fault each, by the next; and they are the page cache's, no memory of
// the process's own. The handling gives back what no later sample needs
// after each block of this many samples.
const std::size_t ReleaseBlock = 1u << 16;

// Nanoseconds as seconds and microseconds, the rest cut off and not rounded: 12345678901 becomes
// "12.345678", with the seconds filled up to a width of 5.
std::string timeText(uint64_t t) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%5lu.%06lu", static_cast<unsigned long>(t / 1000000000),
                  static_cast<unsigned long>((t % 1000000000) / 1000));
    return buffer;
}

}  // namespace

// Exactly 8 characters without a terminator, so it is copied and compared by size and not as a
// string.
const char QLPerfTraceRecorderLinux::PerfFileMagicV1[8] = {'P', 'E', 'R', 'F', 'F', 'I', 'L', 'E'};

const char* QLPerfTraceRecorderLinux::_perfEventTypeName(const void* attribute) const {
    static const char* const names[] = {"PERF_TYPE_HARDWARE", "PERF_TYPE_SOFTWARE", "PERF_TYPE_TRACEPOINT",
                                        "PERF_TYPE_HW_CACHE", "PERF_TYPE_RAW",      "PERF_TYPE_BREAKPOINT"};
    const uint32_t type = attributeU32(attribute, 0);
    // Compared with the size of the table first, so a type newer than the table gets a name
    // instead of an entry beyond its end.
    return type < 6 ? names[type] : "PERF_TYPE_UNKNOWN";
}

// The meaning of an event's configuration depends on its type: an index into one of the two tables
// for hardware and software events, the id of an event format for a tracepoint. It serves the
// debug output.
const char* QLPerfTraceRecorderLinux::_perfEventConfigName(const void* attribute) const {
    static const char* const hardware[] = {"PERF_COUNT_HW_CPU_CYCLES",          "PERF_COUNT_HW_INSTRUCTIONS",
                                           "PERF_COUNT_HW_CACHE_REFERENCES",    "PERF_COUNT_HW_CACHE_MISSES",
                                           "PERF_COUNT_HW_BRANCH_INSTRUCTIONS", "PERF_COUNT_HW_BRANCH_MISSES",
                                           "PERF_COUNT_HW_BUS_CYCLES"};
    static const char* const software[] = {
        "PERF_COUNT_SW_CPU_CLOCK",        "PERF_COUNT_SW_TASK_CLOCK",       "PERF_COUNT_SW_PAGE_FAULTS",
        "PERF_COUNT_SW_CONTEXT_SWITCHES", "PERF_COUNT_SW_CPU_MIGRATIONS",   "PERF_COUNT_SW_PAGE_FAULTS_MIN",
        "PERF_COUNT_SW_PAGE_FAULTS_MAJ",  "PERF_COUNT_SW_ALIGNMENT_FAULTS", "PERF_COUNT_SW_EMULATION_FAULTS"};
    const uint32_t type = attributeU32(attribute, 0);
    const uint64_t config = attributeU64(attribute, 8);
    switch (type) {
        case 0: return config < 7 ? hardware[config] : "PERF_COUNT_HW_UNKNOWN";
        case 1: return config < 9 ? software[config] : "PERF_COUNT_SW_UNKNOWN";
        case 2: {
            // Finds a name only after the formats were discovered, which `_readEventAttributes`
            // does as soon as it meets a tracepoint.
            const IdFormatMap::const_iterator found = traceEventIdFormatMap_.find(config);
            return found != traceEventIdFormatMap_.end() ? found->second->name().c_str() : "PERF_COUNT_UNKNOWN";
        }
        case 3: return "PERF_COUNT_HW_CACHE_UNSUPPORTED";
        case 4: return "PERF_COUNT_RAW_UNSUPPORTED";
        case 5: return "PERF_COUNT_BREAKPOINT_UNSUPPORTED";
        default: return "PERF_COUNT_UNKNOWN";
    }
}

// Works out which bits of `prev_state` mean asleep, gone and runnable, since their values differ
// between kernels. It walks the pairs of number and letter that follow "__print_flags(" in the
// format's text. The pair { 0x00000080, "I" } adds 0x80 to the sleep bits, and with that as the
// highest bit the mark of a preempted task is 0x100.
QLPerfTraceRecorderLinux::TaskStateBits QLPerfTraceRecorderLinux::_taskStateBits(const std::string& printFormat) {
    // The print format names each state bit with the letter perf prints
    // ({ 0x00000080, "I" }), and marks a task preempted while runnable with
    // the bit above the highest of them ("+").
    TaskStateBits bits;
    const size_t flags = printFormat.find("__print_flags(");
    int64_t highest = 0;
    // Goes from one opening brace to the next. Without the flags text the search starts past the
    // end, finds nothing and leaves the defaults below to apply.
    for (size_t at = printFormat.find('{', flags); flags != std::string::npos && at != std::string::npos;
         at = printFormat.find('{', at + 1)) {
        const char* const begin = printFormat.c_str() + at + 1;
        char* end = nullptr;
        errno = 0;
        // Base 0 takes hexadecimal, octal and decimal numbers, as the text writes them.
        const unsigned long long value = std::strtoull(begin, &end, 0);
        // Passes over a brace that no usable number follows. Values from 2 to the power of 62 on
        // are left out so that doubling the highest below cannot overflow a signed 64-bit number.
        if (end == begin || errno != 0 || value == 0 || value >= (1ull << 62)) continue;
        size_t quote = static_cast<size_t>(end - printFormat.c_str());
        while (quote < printFormat.size() && (printFormat[quote] == ' ' || printFormat[quote] == ',')) ++quote;
        // Takes only a name of exactly one letter: a quote, the letter, a quote. The length is
        // tested first, so the two places read ahead lie within the text.
        if (quote + 2 >= printFormat.size() || printFormat[quote] != '"' || printFormat[quote + 2] != '"') continue;
        const int64_t bit = static_cast<int64_t>(value);
        switch (printFormat[quote + 1]) {
            // Asleep: interruptible, uninterruptible, stopped, traced, idle,
            // parked, killable, no-load.
            case 'S':
            case 'D':
            case 'T':
            case 't':
            case 'I':
            case 'P':
            case 'K':
            case 'N': bits.sleep |= bit; break;
            // Gone: dead or a zombie.
            case 'X':
            case 'Z':
            case 'x': bits.exit |= bit; break;
            // Waking: runnable.
            case 'W': bits.runnable |= bit; break;
            // Goes on with the next brace, so a letter that is not known raises neither a group
            // nor the highest bit.
            default: continue;
        }
        // Reached for the known letters only. The bit that marks a preempted task is derived from
        // this value.
        highest = std::max(highest, bit);
    }
    if (highest == 0) {
        // No format to read: the encoding of the kernels of recent years.
        bits.sleep = 0x1 | 0x2 | 0x4 | 0x8 | 0x40 | 0x80;
        bits.exit = 0x10 | 0x20;
        highest = 0x80;
    }
    // With the defaults above this is 0x100, one place above 0x80.
    bits.preempted = highest << 1;
    return bits;
}

// Finds the places of the fields once per file, so that the handling of each record reads by index
// and not by name. It must run after `_readEventAttributes`, which discovers the formats when the
// file has tracepoints.
void QLPerfTraceRecorderLinux::_findEventFields(bool tracepoints) {
    schedSwitchFields_ = SchedSwitchFields();
    syscallFields_ = SyscallFields();
    // A file without tracepoints has no record to be read through a format; the defaults fill the
    // task state bits.
    if (!tracepoints) {
        taskStateBits_ = _taskStateBits(std::string());
        return;
    }
    if (const QLPerfTraceEventFormat* const format = schedSwitchEventFormat_.get()) {
        SchedSwitchFields& at = schedSwitchFields_;
        // Found by a pattern because the name of an array field includes its length in brackets,
        // whatever that length is.
        at.prevComm = format->indexOfFieldRegex("prev_comm\\[.*\\]");
        at.prevPid = format->indexOfField("prev_pid");
        at.prevPrio = format->indexOfField("prev_prio");
        at.prevState = format->indexOfField("prev_state");
        at.nextComm = format->indexOfFieldRegex("next_comm\\[.*\\]");
        at.nextPid = format->indexOfField("next_pid");
        at.nextPrio = format->indexOfField("next_prio");
    }
    taskStateBits_ = _taskStateBits(schedSwitchEventFormat_ ? schedSwitchEventFormat_->printFormat() : std::string());
    if (rawSyscallEnterEventFormat_) syscallFields_.enterId = rawSyscallEnterEventFormat_->indexOfField("id");
    if (const QLPerfTraceEventFormat* const format = rawSyscallExitEventFormat_.get()) {
        syscallFields_.exitId = format->indexOfField("id");
        syscallFields_.exitRet = format->indexOfField("ret");
    }
}

// One perf.data file as _collectPerfData reads it: the mapping, the
// header's sections, the event attributes by identifier with the file's
// sample type, and what the walk of the records counts.
struct QLPerfTraceRecorderLinux::PerfFile {
    // Only the path is set here. `_openPerfFile`, `_readEventAttributes` and `_findDataSection`
    // fill the rest, in that order.
    explicit PerfFile(const std::string& path) : path(path) {}

    const std::string path;
    // Keeps the file's bytes in place. `base`, `records`, the attributes and the decoded samples
    // all point into it, so none of them may outlive this object.
    QLMappedFile mapping;
    QLDataExtractor file;
    const uint8_t* base = nullptr;
    Section attrs, data, eventTypes;
    // Several identifiers can lead to the same attribute, whose address lies in the mapping.
    AttributeMap attributes;
    // The sample type is the first one that is not 0 among the attributes, the flags are those of
    // the first attribute. They apply to all records unless `mixedSampleTypes` is set.
    uint64_t fileSampleType = 0, fileFlags = 0;
    // Set when attributes ask for different fields. Each record is then read by the attribute that
    // its own identifier names.
    bool mixedSampleTypes = false;
    // An attribute of a tracepoint: only then can a record's raw data be a
    // tracepoint's, read through the discovered formats.
    bool tracepoints = false;
    // A data section running past the end of the file, or a record that
    // does: the walk ends there.
    bool truncated = false;
    // The beginning of the data section; the offsets in the queue are counted from here and not
    // from the file's beginning.
    const uint8_t* records = nullptr;
    // Records the kernel could not write are counted twice over: a LOST
    // record in the stream for each stretch a ring buffer dropped, and, from
    // perf versions that read each event's own lost counter when they stop,
    // a LOST_SAMPLES record per event and processor with the whole count.
    // Where the latter are present they are the count; else the LOST ones.
    uint64_t lostRecords = 0, lostSamples = 0;
    bool lostSamplesSeen = false;
    // Counted by type, so that the log gets one line for each unknown type and not one for each
    // record.
    std::map<uint32_t, uint64_t> unknownRecords;

    // The attribute of an event identifier, null for one the file does not
    // describe; the last answer is kept, as records of one event come in runs.
    const void* attributeOf(uint64_t identifier) {
        if (lastAttribute && identifier == lastIdentifier) return lastAttribute;
        const AttributeMap::const_iterator found = attributes.find(identifier);
        if (found == attributes.end()) return nullptr;
        // Only an identifier that was found is kept, so a miss does not disturb the answer held
        // for the next record.
        lastIdentifier = identifier;
        lastAttribute = found->second;
        return lastAttribute;
    }
    uint64_t lastIdentifier = 0;
    const void* lastAttribute = nullptr;
};

// Reads one perf file from opening to filed tenures: header, attributes, data section, a counting
// pass, a pass that queues the samples and keeps the task and mapping records, a sort by time and
// the handling. False means that the file was refused before any sample was handled. Records that
// are cut off at the end do not refuse it; they set `dataCorrupt_`.
bool QLPerfTraceRecorderLinux::_collectPerfData(const std::string& path, uint64_t& firstTick, uint64_t& lastTick) {
    const QLEffectiveUser root(0, 0);
    // Each step timed for the debug log by the clock alone: a stopwatch
    // would first calibrate itself, which costs more than the figures are
    // worth.
    using Clock = std::chrono::steady_clock;
    const auto secondsSince = [](Clock::time_point from) {
        return std::chrono::duration<double>(Clock::now() - from).count();
    };
    // Both remain 0 if no record carries a time.
    firstTick = lastTick = 0;

    PerfFile file(path);
    // The order is fixed: the attributes are found through the header, and they say how each
    // sample record is laid out.
    if (!_openPerfFile(file) || !_readEventAttributes(file)) return false;
    _findEventFields(file.tracepoints);
    if (!_findDataSection(file)) return false;

    Clock::time_point stepStart = Clock::now();
    std::vector<QLPerfQueuedSample> queue;
    file.records = file.base + file.data.offset;
    queuedSampleTypes_.clear();
    // The file's own sample type takes index 0, so in a file with one layout each entry can leave
    // its index at 0.
    queuedSampleTypes_.push_back(file.fileSampleType);
    // Lets `_sampleTypeOf` find the attribute again for a sample whose type has no index of its
    // own.
    attributes_ = &file.attributes;
    if (!_reserveQueue(file, queue)) return false;
    _walkRecords(file, queue);
    double seconds = secondsSince(stepStart);
    QL_LOG_DEBUG("found " << queue.size() << " event headers in " << path << ": " << seconds << " seconds");

    // The walk needs the order of the file, the handling the order of time: a file holds the
    // buffers of many processors in turn, and each tenure is made from an event and its successor.
    // The queue is sorted and the records stay where they are.
    stepStart = Clock::now();
    // Through a lambda, so that the comparison is inlined.
    std::sort(queue.begin(), queue.end(), [](const QLPerfQueuedSample& a, const QLPerfQueuedSample& b) {
        return QLPerfQueuedSample::before(a, b);
    });
    seconds = secondsSince(stepStart);
    QL_LOG_DEBUG("sorted events in " << path << ": " << seconds << " seconds");

    stepStart = Clock::now();
    // Each call-stack sample files at most one stack: the store's list grows
    // once.
    if (store_) {
        // Adds 1 for each call-stack entry, the comparison counting as a number.
        std::size_t stacks = 0;
        for (const QLPerfQueuedSample& sample : queue) stacks += sample.kind == QLPerfQueuedSample::KindCallStack;
        store_->reserve(stacks);
    }
    _handleQueue(file, queue, firstTick, lastTick);
    attributes_ = nullptr;
    // The states that `_endReason` could not place are told once per value with their count, and
    // not once per switch.
    for (const auto& state : unknownTaskStates_)
        QL_LOG_WARNING("unrecognized task state 0x" << std::hex << state.first << std::dec << " in " << state.second
                                                    << " switches");
    unknownTaskStates_.clear();
    seconds = secondsSince(stepStart);
    QL_LOG_DEBUG("processed events in " << path << ": " << seconds << " seconds");
    return true;
}

// Maps the file and reads its header. It refuses what the later steps cannot read: a file that
// does not open, one written to a pipe, one that is too short and one with a foreign magic.
bool QLPerfTraceRecorderLinux::_openPerfFile(PerfFile& perfFile) {
    const std::string& path = perfFile.path;
    QLMappedFile& mapping = perfFile.mapping;
    if (!mapping.open(path)) {
        QL_LOG_ERROR("failed to open file \"" << path << "\"");
        return false;
    }
    perfFile.file = QLDataExtractor(mapping.data(), mapping.size());
    perfFile.base = static_cast<const uint8_t*>(mapping.data());
    const QLDataExtractor& file = perfFile.file;
    const uint8_t* const base = perfFile.base;
    // Tested before the length, as the header of a file written to a pipe has just 16 bytes and
    // would otherwise be reported as a file that is too short.
    if (file.size() >= PipeHeaderSize && std::memcmp(base, "PERFILE2", 8) == 0 &&
        QLDataExtractor(base + 8, 8).getU64() == PipeHeaderSize) {
        QL_LOG_ERROR("perf file \"" << path << "\" is in pipe format (written to a pipe), which is not read");
        return false;
    }
    if (file.size() < PerfHeaderSize) {
        QL_LOG_ERROR("perf file \"" << path << "\" is too short to contain file header");
        return false;
    }
    QLDataExtractor header = file.subView(0, PerfHeaderSize);
    const uint64_t magic = header.getU64();
    uint64_t v1, v2;
    // Both magics are loaded as numbers in the machine's own order, so the first 8 bytes of the
    // file can be compared in one step.
    std::memcpy(&v1, PerfFileMagicV1, sizeof v1);
    std::memcpy(&v2, "PERFILE2", sizeof v2);
    if (magic == v1) {
        QL_LOG_DEBUG("v1 perf magic for \"" << path << "\"");
    } else if (magic == v2) {
        QL_LOG_DEBUG("v2 perf magic for \"" << path << "\"");
    } else {
        QL_LOG_ERROR("bad magic for \"" << path << "\" - 0x" << std::hex << magic << std::dec);
        return false;
    }
    const uint64_t fileSize = header.getU64();
    // Only printed: the steps from one attribute to the next follow the size that each attribute
    // gives itself.
    const uint64_t attrSize = header.getU64();
    // The three sections follow one another in this order, and reading each moves the extractor on
    // to the next.
    const Section attrs = perfFile.attrs = readSection(header);
    const Section data = perfFile.data = readSection(header);
    const Section eventTypes = perfFile.eventTypes = readSection(header);
    if (debugPerfTrace_) {
        const std::string dashes(80, '-');
        _PRINT(dashes, false);
        _PRINT(path + " - file header", false);
        _PRINT(dashes, false);
        _PRINT_BYTES(base, PerfHeaderSize);
        _PRINT(dashes, false);
        if (_QLPrintDebug) {
            std::ostringstream text;
            text << std::hex << "magic:" << std::string(reinterpret_cast<const char*>(base), 8) << " size:0x"
                 << fileSize << " attr_size:0x" << attrSize;
            printDebugLine(text);
            const std::pair<const char*, Section> rows[] = {
                {"      attrs", attrs}, {"       data", data}, {"event_types", eventTypes}};
            for (const auto& row : rows) {
                std::ostringstream line;
                line << std::hex << row.first << " - offset:0x" << row.second.offset << " size:0x" << row.second.size;
                printDebugLine(line);
            }
        }
        _PRINT(dashes, false);
    }
    return true;
}

// Walks the attributes, each followed by a 16-byte section that says where its identifiers lie,
// and maps each identifier to its attribute. It also settles whether one layout serves the whole
// file, and refuses a file whose samples could not be told apart or carry group values.
bool QLPerfTraceRecorderLinux::_readEventAttributes(PerfFile& perfFile) {
    const std::string& path = perfFile.path;
    const QLDataExtractor& file = perfFile.file;
    const uint8_t* const base = perfFile.base;
    const Section& attrs = perfFile.attrs;
    AttributeMap& attributes = perfFile.attributes;
    uint64_t& fileSampleType = perfFile.fileSampleType;
    bool& mixedSampleTypes = perfFile.mixedSampleTypes;
    if (!file.validRange(attrs.offset, attrs.size)) {
        QL_LOG_ERROR("perf event attributes section out of range in \"" << path << "\"");
        return false;
    }
    std::vector<uint64_t> sampleTypes;
    QLDataExtractor attrWalk = file.subView(attrs.offset, attrs.size);
    for (uint32_t n = 0; !attrWalk.atEnd(); ++n) {
        // Its size field first: an entry too short to hold the fields read
        // here, or running past the section, is refused.
        const uint64_t at = attrWalk.offset();
        // The size is the second 32-bit field. Fewer than 8 bytes left count as a size of 0, which
        // the next test refuses.
        const uint32_t size = attrWalk.remaining() >= 8 ? attributeU32(base + attrs.offset + at, 4) : 0;
        // The skip moves past the attribute, to the section of its identifiers. An attribute of
        // 136 bytes puts the next one 136 + 16 = 152 bytes further on.
        if (size < AttributeMinimumSize || !attrWalk.skip(size)) {
            QL_LOG_ERROR("perf event attribute " << n << " attr structure out of range in \"" << path << "\"");
            return false;
        }
        const void* const attribute = base + attrs.offset + at;
        // Done at the first tracepoint only, so a file of plain samples does not search the
        // kernel's event tree.
        if (attributeU32(attribute, 0) == TracepointEventType && !perfFile.tracepoints) {
            // The formats are read under debugfs, which the driver mounts.
            _startDriver();
            _discoverPerfTraceEventFormats();
            perfFile.tracepoints = true;
        }
        if (attrWalk.remaining() < 16) {
            QL_LOG_ERROR("perf event attribute " << n << " id section structure out of range in \"" << path << "\"");
            return false;
        }
        const Section ids = readSection(attrWalk);
        if (!file.validRange(ids.offset, ids.size)) {
            QL_LOG_ERROR("perf event attribute " << n << " id section out of range in \"" << path << "\"");
            return false;
        }
        // Cut down to whole identifiers: a section of 20 bytes is read as 16, which makes two.
        QLDataExtractor idWalk = file.subView(ids.offset, ids.size - ids.size % 8);
        std::vector<uint64_t> idList;
        while (!idWalk.atEnd()) {
            const uint64_t id = idWalk.getU64();
            // An event can have many identifiers, such as one per processor, and all of them lead
            // to the same attribute. The pointer stays valid as long as the mapping.
            attributes[id] = attribute;
            if (debugEventAttributes_) {
                idList.push_back(id);
                QL_LOG_DEBUG("event id:" << id << " type:" << _perfEventTypeName(attribute)
                                         << " config:" << _perfEventConfigName(attribute));
            }
        }
        const uint64_t sampleType = attributeU64(attribute, 24);
        if (sampleType & QLPerfTraceEventSample::SampleRead) {
            // Each sample would carry the values of its event group first.
            QL_LOG_ERROR("perf event attribute " << n << " samples read values (event groups), which are not read in \""
                                                 << path << "\"");
            return false;
        }
        // Kept for the second look below, which is needed once the layouts turn out to differ.
        sampleTypes.push_back(sampleType);
        if (n == 0) perfFile.fileFlags = attributeU64(attribute, 40);
        // A type of 0 leaves the file's type open, so that the next attribute sets it.
        if (fileSampleType == 0) {
            fileSampleType = sampleType;
        } else if (sampleType != fileSampleType) {
            // Samples of differing layouts can only be told apart by the
            // identifier each carries first.
            if (!(sampleType & QLPerfTraceEventSample::SampleIdentifier) ||
                !(fileSampleType & QLPerfTraceEventSample::SampleIdentifier)) {
                QL_LOG_ERROR("perf event attribute inconsistent sample types");
                return false;
            }
            mixedSampleTypes = true;
        }
        if (debugEventAttributes_ && _QLPrintDebug) _printEventAttribute(n, attribute, size, sampleType, idList);
    }
    // An attribute with a sample type of 0 that came before the file's type was set has been
    // compared with nothing. Once the layouts are known to differ, all of them are tested for the
    // identifier.
    if (mixedSampleTypes) {
        for (const uint64_t type : sampleTypes) {
            if (!(type & QLPerfTraceEventSample::SampleIdentifier)) {
                QL_LOG_ERROR("perf event attribute inconsistent sample types");
                return false;
            }
        }
    }
    if (debugEventAttributes_ && _QLPrintDebug) {
        static const char* const bitNames[] = {"ip",        "tid",          "time",      "addr",      "read",
                                               "callchain", "id",           "cpu",       "period",    "stream_id",
                                               "raw",       "branch_stack", "regs_user", "stack_user"};
        std::ostringstream text;
        text << "perf sample type 0x" << std::hex << fileSampleType << std::dec << " -";
        for (unsigned bit = 0; bit < 14; ++bit) text << " " << bitNames[bit] << ":" << ((fileSampleType >> bit) & 1);
        printDebugLine(text);
    }
    return true;
}

// Debug output only, read from the fixed offsets of the attribute's fields. The flags are single
// bits from 0 to 14, printed in the order of their names.
void QLPerfTraceRecorderLinux::_printEventAttribute(uint32_t n, const void* attribute, uint32_t size,
                                                    uint64_t sampleType, const std::vector<uint64_t>& idList) const {
    const uint64_t flags = attributeU64(attribute, 40);
    std::ostringstream text;
    text << "[" << n << "] event attributes type:" << attributeU32(attribute, 0) << " size:" << size << " config:0x"
         << std::hex << attributeU64(attribute, 8) << " sample_period/sample_freq:0x" << attributeU64(attribute, 16)
         << " sample_type:0x" << sampleType << " read_format:0x" << attributeU64(attribute, 32) << std::dec;
    static const char* const flagNames[] = {"disabled",       "inherit",        "pinned",     "exclusive",
                                            "exclude_user",   "exclude_kernel", "exclude_hv", "exclude_idle",
                                            "mmap",           "comm",           "freq",       "inherit_stat",
                                            "enable_on_exec", "task",           "watermark"};
    for (unsigned bit = 0; bit < 15; ++bit) text << " " << flagNames[bit] << ":" << ((flags >> bit) & 1);
    // This field is two bits wide, at bits 15 and 16, hence the mask of 3. The length printed
    // further on lies beyond the first 64 bytes and appears as 0 for an attribute too short to
    // have it.
    text << " precise_ip:" << ((flags >> 15) & 3) << " wakeup_events/wakeup_watermark:" << attributeU32(attribute, 48)
         << " bp_type:" << attributeU32(attribute, 52) << " bp_addr:" << attributeU64(attribute, 56)
         << " bp_len:" << (size >= 72 ? attributeU64(attribute, 64) : 0) << " ids:{";
    for (size_t i = 0; i < idList.size(); ++i) text << (i ? ", " : "") << idList[i];
    text << "}";
    printDebugLine(text);
}

// Checks the section of records against the file and shortens it where needed, so the two passes
// over the records can trust its size.
bool QLPerfTraceRecorderLinux::_findDataSection(PerfFile& perfFile) {
    const std::string& path = perfFile.path;
    const QLDataExtractor& file = perfFile.file;
    Section& data = perfFile.data;
    // A data section running past the end of the file (perf killed, a full
    // disk) is walked up to the end of the file as truncated data.
    if (!file.validRange(data.offset, data.size)) {
        // Nothing of the section is in the file, so there is nothing to walk.
        if (data.offset > file.size()) {
            QL_LOG_ERROR("perf event data section out of range in \"" << path << "\"");
            return false;
        }
        // A section of 5000 bytes at offset 1000 in a file of 4000 is walked for its first 3000.
        data.size = file.size() - data.offset;
        perfFile.truncated = true;
    }

    // An entry of the queue has limited room for the record's offset. A larger section is refused
    // as a whole, since offsets that do not fit would lead to the wrong records.
    if (data.size > QLPerfQueuedSample::MaxOffset) {
        QL_LOG_ERROR("perf event data section too large in \"" << path << "\"");
        return false;
    }
    return true;
}

// A first pass over the headers alone, before anything is stored. It counts the samples, so that
// the queue is allocated once, and finds what cannot be read, so that a file is refused before it
// has changed the task records.
bool QLPerfTraceRecorderLinux::_reserveQueue(PerfFile& perfFile, std::vector<QLPerfQueuedSample>& queue) {
    const std::string& path = perfFile.path;
    const uint8_t* const records = perfFile.records;
    const Section& data = perfFile.data;
    const uint64_t fileSampleType = perfFile.fileSampleType;
    const bool mixedSampleTypes = perfFile.mixedSampleTypes;
    size_t samples = 0, rawless = 0;
    bool compressed = false;
    for (uint64_t at = 0; data.size >= 8 && at + 8 <= data.size;) {
        uint32_t type;
        uint16_t size;
        // The header is a 32-bit type, 16 bits of flags at offset 4 and a 16-bit size at offset 6
        // that includes the header.
        std::memcpy(&type, records + at, sizeof type);
        std::memcpy(&size, records + at + 6, sizeof size);
        // A size below 8 could not move the walk forward, and a size of 0 would repeat it for
        // ever. The pass just ends here; `_walkRecords` comes to the same record and marks the
        // file as truncated.
        if (size < 8 || size > data.size - at) break;
        samples += type == RecordSample;
        compressed = compressed || type == RecordCompressed;
        if (type == RecordSample) {
            uint64_t sampleType = fileSampleType;
            uint64_t identifier;
            if (mixedSampleTypes) {
                const void* const attribute = QLPerfTraceEventSample::identifierOf(records + at, size, identifier)
                                                  ? perfFile.attributeOf(identifier)
                                                  : nullptr;
                // A sample whose event the file does not describe counts as having raw data, so
                // that it does not refuse the whole file. `_queueSampleRecord` drops it.
                sampleType = attribute ? attributeU64(attribute, 24) : QLPerfTraceEventSample::SampleRaw;
            }
            rawless += (sampleType & QLPerfTraceEventSample::SampleRaw) == 0;
        }
        at += size;
    }
    // A compressed record may hold samples this reader would not see, so the file is refused
    // instead of being read in part.
    if (compressed) {
        QL_LOG_ERROR("perf file \"" << path << "\" holds compressed records (recorded with -z), which are not read");
        return false;
    }
    // The raw data tells a switch, a system call and a call-stack sample apart, so samples without
    // it could not be sorted into kinds.
    if (rawless != 0) {
        QL_LOG_ERROR("perf file \"" << path << "\" holds " << rawless
                                    << " samples without raw data (recorded without -R), which are not read");
        return false;
    }
    // Reserved in full here, so that the buffer does not move while the queue is filled and the
    // advice given below stays with it.
    queue.reserve(samples);
    // Filled once and read back in time order: on huge pages where it spans
    // them.
    QLAdviseHugePages(queue.data(), queue.capacity() * sizeof(QLPerfQueuedSample));
    return true;
}

// The second pass, in the order of the file. Samples go to the queue, while other records are
// applied at once, so the tasks and mappings of the whole file are known before the first sample
// is handled.
void QLPerfTraceRecorderLinux::_walkRecords(PerfFile& perfFile, std::vector<QLPerfQueuedSample>& queue) {
    const Section& data = perfFile.data;
    const uint8_t* const records = perfFile.records;
    uint64_t p = 0;
    while (data.size >= 8 && p + 8 <= data.size) {
        const uint8_t* const record = records + p;
        QLDataExtractor view(record, static_cast<std::size_t>(data.size - p));
        const uint32_t type = view.getU32();
        const uint16_t misc = view.getU16();
        const uint16_t size = view.getU16();
        // The same limit as in the counting pass. The rest of the section is given up, as the next
        // record cannot be found without a valid size.
        if (size < 8 || size > data.size - p) {
            perfFile.truncated = true;
            break;
        }
        if (type == RecordSample)
            _queueSampleRecord(perfFile, record, size, p, queue);
        else
            _readSideRecord(perfFile, type, misc, record, size);
        // Moves on by the record's own size, whether or not it was understood, so unknown types do
        // not end the walk.
        p += size;
    }
    for (const auto& unknown : perfFile.unknownRecords)
        QL_LOG_WARNING("PERF_RECORD_UNKNOWN - type 0x" << std::hex << unknown.first << std::dec << " in "
                                                       << unknown.second << " records");
    // One count or the other and not their sum, which would count the same losses twice. Added up,
    // since each of the recording's files comes through here.
    lostSampleCount_ += perfFile.lostSamplesSeen ? perfFile.lostSamples : perfFile.lostRecords;
    if (perfFile.truncated) {
        QL_LOG_WARNING("aborting parse of perf file data - truncated event data detected");
        // The samples before the break are kept and handled; the flag turns into a warning at the
        // end of the collect.
        dataCorrupt_ = true;
    }
}

// Decodes one sample and keeps the little that the handling needs in a small entry: time, offset,
// processor, kind and task. Deciding the kind here means that most records need not be decoded in
// full again. A record that cannot be decoded is left out without a message.
void QLPerfTraceRecorderLinux::_queueSampleRecord(PerfFile& perfFile, const uint8_t* record, uint16_t size,
                                                  uint64_t offset, std::vector<QLPerfQueuedSample>& queue) {
    const uint64_t fileSampleType = perfFile.fileSampleType;
    const bool mixedSampleTypes = perfFile.mixedSampleTypes;
    // A processor number has to be below the size of the table and also fit the entry without
    // being taken for `NoCpu`.
    const uint64_t cpuLimit = std::min<uint64_t>(cpuStates.size(), QLPerfQueuedSample::NoCpu);
    uint64_t sampleType = fileSampleType;
    uint32_t typeIndex = 0;
    if (mixedSampleTypes) {
        uint64_t identifier;
        // Without its identifier the layout of the record is unknown.
        if (!QLPerfTraceEventSample::identifierOf(record, size, identifier)) return;
        const void* const attribute = perfFile.attributeOf(identifier);
        if (!attribute) return;  // an event the file does not describe
        sampleType = attributeU64(attribute, 24);
        typeIndex = static_cast<uint32_t>(std::find(queuedSampleTypes_.begin(), queuedSampleTypes_.end(), sampleType) -
                                          queuedSampleTypes_.begin());
        if (typeIndex == queuedSampleTypes_.size()) {
            // The entry has room for a few indexes only. When they are used up, the last value
            // says that the type has to be looked up again through the record, which
            // `_sampleTypeOf` does.
            if (typeIndex < SampleTypeByIdentifier)
                queuedSampleTypes_.push_back(sampleType);
            else
                typeIndex = SampleTypeByIdentifier;
        }
    }
    const QLPerfTraceEventSample sample(0, record, sampleType);
    QLPerfTraceEventSample::Fields decoded;
    if (!sample.decode(decoded) || !decoded.hasRaw) return;
    QLPerfQueuedSample entry;
    entry.time = decoded.time;
    entry.offset = offset;
    entry.hasChain = (sampleType & QLPerfTraceEventSample::SampleCallchain) != 0;
    // With 8 processors, number 7 is kept and number 8 becomes `NoCpu`. The sample is queued all
    // the same, so that the handling can name the processor when it skips it.
    entry.cpu = decoded.cpu >= 0 && static_cast<uint64_t>(decoded.cpu) < cpuLimit ? static_cast<uint64_t>(decoded.cpu)
                                                                                  : QLPerfQueuedSample::NoCpu;
    // 0 means that no slot is known, and the handling then looks the task up by its ids.
    entry.task = 0;
    entry.sampleType = typeIndex;
    // Holds different things by kind: the place of the chain's count in the record for a
    // call-stack sample, the number of the call for a system call.
    entry.number = 0;
    uint16_t common = 0;
    // The raw data of a tracepoint begins with the id of its event in 16 bits. It is copied
    // because it need not be aligned.
    if (decoded.rawSize >= 2) std::memcpy(&common, decoded.raw, sizeof common);
    if (decoded.rawSize < 2) {
        entry.kind = QLPerfQueuedSample::KindNoType;
    } else if (common == 0) {
        // An id of 0 belongs to no tracepoint looked for here, so the sample came from the
        // sampling event.
        entry.kind = QLPerfQueuedSample::KindCallStack;
        // Where the chain's count lies in the record, for the handling.
        if (decoded.chain) entry.number = static_cast<int32_t>(decoded.chain - 8 - record);
    } else if (!perfFile.tracepoints) {
        // Without tracepoints in the file the raw data is not read through the formats, even if
        // its first bytes happen to match an id.
        entry.kind = QLPerfQueuedSample::KindUnexpected;
    } else if (schedSwitchEventFormat_ && common == schedSwitchEventId_) {
        entry.kind = QLPerfQueuedSample::KindSchedSwitch;
    } else if (rawSyscallEnterEventFormat_ && common == rawSyscallEnterEventId_) {
        const QLPerfTraceEventFormat& format = *rawSyscallEnterEventFormat_;
        int64_t id = 0;
        const bool read = format.readIntegerField(syscallFields_.enterId, decoded.raw, decoded.rawSize, id);
        // A record that cannot be read is queued under a kind of its own, so that the handling
        // reports it.
        entry.kind = read ? QLPerfQueuedSample::KindSyscallEnter : QLPerfQueuedSample::KindSyscallEnterUnreadable;
        entry.number = static_cast<int>(id);
    } else if (rawSyscallExitEventFormat_ && common == rawSyscallExitEventId_) {
        const QLPerfTraceEventFormat& format = *rawSyscallExitEventFormat_;
        int64_t id = 0, ret = 0;
        // The returned value is read only to make sure that the record is whole; just the number
        // of the call is kept.
        const bool read = format.readIntegerField(syscallFields_.exitId, decoded.raw, decoded.rawSize, id) &&
                          format.readIntegerField(syscallFields_.exitRet, decoded.raw, decoded.rawSize, ret);
        entry.kind = read ? QLPerfQueuedSample::KindSyscallExit : QLPerfQueuedSample::KindSyscallExitUnreadable;
        entry.number = static_cast<int>(id);
    } else {
        entry.kind = QLPerfQueuedSample::KindUnexpected;
    }
    // The two tasks of a switch are registered by the names in the record, and not the task the
    // sample was taken in. This happens in the order of the file, ahead of the handling, which
    // looks them up again in the order of time.
    if (perfFile.tracepoints && schedSwitchEventFormat_ && common == schedSwitchEventId_) {
        const QLPerfTraceEventFormat& format = *schedSwitchEventFormat_;
        const SchedSwitchFields& at = schedSwitchFields_;
        std::string prevComm, nextComm;
        int prevPid = 0, nextPid = 0;
        if (format.readStringField(at.prevComm, decoded.raw, decoded.rawSize, prevComm) &&
            format.readIntegerField(at.prevPid, decoded.raw, decoded.rawSize, prevPid) &&
            format.readStringField(at.nextComm, decoded.raw, decoded.rawSize, nextComm) &&
            format.readIntegerField(at.nextPid, decoded.raw, decoded.rawSize, nextPid)) {
            // The switch names threads only, so the process is given as -1 for "not known".
            taskInfoManager->findAddTaskInfo(-1, prevPid, prevComm);
            taskInfoManager->findAddTaskInfo(-1, nextPid, nextComm);
        }
    } else if ((sampleType & QLPerfTraceEventSample::SampleTid) && decoded.pid >= 0 && decoded.tid >= 0) {
        // The handling would look the same task up again: the
        // sample keeps the record found.
        QLPerfTaskInfo* const task = taskInfoManager->findAddTaskInfo(decoded.pid, decoded.tid, std::string());
        // Saves the handling a search by ids for each sample. If the slots are used up the entry
        // keeps 0 and the search is made after all.
        if (task) entry.task = _taskSlot(task);
    }
    queue.push_back(entry);
}

// Applies a record that is not a sample: names, forks and mappings go to the task and mapping
// records, losses are counted, and the rest is at most printed. A field past the record's end
// makes `ok()` false, and what depends on it is then left alone.
void QLPerfTraceRecorderLinux::_readSideRecord(PerfFile& perfFile, uint32_t type, uint16_t misc, const uint8_t* record,
                                               uint16_t size) {
    QLDataExtractor fields(record + 8, size - 8u);
    // The time of a side-band record, by the attributes of its event (named
    // by the identifier that ends it where the events' layouts differ).
    const auto sideBandTimeOf = [&perfFile](const uint8_t* record, uint16_t size) -> uint64_t {
        if (!perfFile.mixedSampleTypes) return sideBandTime(record, size, perfFile.fileSampleType, perfFile.fileFlags);
        // The 8-byte header and the 8-byte identifier have to fit, or the last 8 bytes would not
        // be an identifier.
        if (size < 16) return 0;
        uint64_t identifier;
        std::memcpy(&identifier, record + size - 8, sizeof identifier);
        const void* const attribute = perfFile.attributeOf(identifier);
        if (!attribute) return 0;
        // The sample type lies at offset 24 of the attribute and the flags at 40, as when the
        // attributes were read.
        return sideBandTime(record, size, attributeU64(attribute, 24), attributeU64(attribute, 40));
    };
    switch (type) {
        case RecordComm: {
            const int32_t pid = fields.getS32();
            const int32_t tid = fields.getS32();
            const std::string_view comm = fields.getCString();
            if (debugPerfTrace_ && _QLPrintDebug) {
                std::ostringstream text;
                text << "PERF_RECORD_COMM" << (misc & MiscCommExec ? " exec" : "") << " - pid:" << pid << " tid:" << tid
                     << " comm:" << comm;
                printDebugLine(text);
            }
            // An unterminated name leaves the bookkeeping alone.
            if (!fields.ok()) break;
            const std::string name(comm);
            // The name is noted with its time and also given to the task's present record; the
            // time is 0 where the record carries none.
            taskInfoManager->noteComm(pid, tid, name, sideBandTimeOf(record, size));
            taskInfoManager->findAddTaskInfo(pid, tid, name);
            break;
        }
        // Both have the same fields in the same order, so they are read by the same code.
        case RecordExit:
        case RecordFork: {
            const int32_t pid = fields.getS32();
            const int32_t ppid = fields.getS32();
            const int32_t tid = fields.getS32();
            const int32_t ptid = fields.getS32();
            const uint64_t time = fields.getU64();
            if (debugPerfTrace_ && _QLPrintDebug) {
                std::ostringstream text;
                text << (type == RecordExit ? "PERF_RECORD_EXIT" : "PERF_RECORD_FORK") << " - pid:" << pid
                     << " ppid:" << ppid << " tid:" << tid << " ptid:" << ptid << " time:0x" << std::hex << time;
                printDebugLine(text);
            }
            // Makes sure that a task which only shows up by ending has a record too.
            if (type == RecordExit && fields.ok()) taskInfoManager->findAddTaskInfo(pid, tid, std::string());
            // By the same clock as the mappings' times (none where those
            // carry none, so that every side-band record is taken as told).
            if (type == RecordFork && fields.ok()) {
                const uint64_t at = sideBandTimeOf(record, size);
                // The new process is told of to both bookkeepings, with the same time: the
                // mappings under the process ids alone, the tasks under thread ids as well.
                processMaps->addFork(pid, ppid, at);
                taskInfoManager->noteFork(pid, tid, ppid, ptid, at);
            }
            break;
        }
        case RecordLost: {
            const uint64_t id = fields.getU64();
            const uint64_t lost = fields.getU64();
            // A record cut short does not count, as its number would not be what was lost.
            if (fields.ok()) perfFile.lostRecords += lost;
            if (debugPerfTrace_ && _QLPrintDebug) {
                std::ostringstream text;
                text << "PERF_RECORD_LOST - id:" << id << " lost:" << lost;
                printDebugLine(text);
            }
            break;
        }
        case RecordLostSamples: {
            const uint64_t lost = fields.getU64();
            // Noting that one was seen matters even where it gives 0: its count then stands in
            // place of the LOST records.
            if (fields.ok()) perfFile.lostSamples += lost, perfFile.lostSamplesSeen = true;
            break;
        }
        case RecordMmap:
        case RecordMmap2: {
            const int32_t pid = fields.getS32();
            const int32_t tid = fields.getS32();
            const uint64_t addr = fields.getU64();
            const uint64_t len = fields.getU64();
            const uint64_t pgoff = fields.getU64();
            // Where an ended process's files lay: its executable
            // mappings (perf records others only when asked to).
            bool executable = !(misc & MiscMmapData);
            if (type == RecordMmap2) {
                fields.skip(24);  // device and inode, or build id
                executable = (fields.getU32() & ProtExec) != 0;
                // The mapping's flags, read only to reach the name behind them.
                fields.getU32();
            }
            const std::string_view name = fields.getCString();
            if (fields.ok() && executable)
                processMaps->addMapping(pid, addr, len, pgoff, name, sideBandTimeOf(record, size));
            if (!(debugPerfTrace_ && _QLPrintDebug)) break;
            std::ostringstream text;
            text << "PERF_RECORD_MMAP - pid:" << pid << " tid:" << tid << " addr:0x" << std::hex << addr << std::dec
                 << " len:" << len << " pgoff:0x" << std::hex << pgoff << " filename:" << name;
            printDebugLine(text);
            break;
        }
        case RecordThrottle:
        case RecordUnthrottle: {
            // Nothing is kept from these records, so they are not even read unless they are to be
            // printed.
            if (!(debugPerfTrace_ && _QLPrintDebug)) break;
            const uint64_t time = fields.getU64();
            const uint64_t id = fields.getU64();
            const uint64_t streamId = fields.getU64();
            std::ostringstream text;
            text << (type == RecordThrottle ? "PERF_RECORD_THROTTLE" : "PERF_RECORD_UNTHROTTLE") << " - time:0x"
                 << std::hex << time << std::dec << " id:" << id << " stream_id:" << streamId;
            printDebugLine(text);
            break;
        }
        case RecordRead: {
            if (!(debugPerfTrace_ && _QLPrintDebug)) break;
            const int32_t pid = fields.getS32();
            const int32_t tid = fields.getS32();
            std::ostringstream text;
            text << "PERF_RECORD_READ - pid:" << pid << " tid:" << tid;
            printDebugLine(text);
            break;
        }
        case RecordHeaderAttr:
        case RecordHeaderEventType:
        case RecordHeaderTracingData:
        case RecordHeaderBuildId:
        case RecordFinishedRound:
            if (debugPerfTrace_ && _QLPrintDebug) {
                std::ostringstream text;
                text << RecordNames[type - RecordHeaderAttr];
                printDebugLine(text);
            }
            break;
        default:
            // Only a type that is not known at all is counted for the warning; the known ones
            // without use here pass in silence.
            if (!knownRecordType(type)) ++perfFile.unknownRecords[type];
            break;
    }
}

// Handles the queue in the order of time, finds the first and last tick on the way and gives
// memory back as it goes. The order of time is not that of the file, so a page may go only when no
// later sample lies in it or before it.
void QLPerfTraceRecorderLinux::_handleQueue(PerfFile& perfFile, std::vector<QLPerfQueuedSample>& queue,
                                            uint64_t& firstTick, uint64_t& lastTick) {
    const Section& data = perfFile.data;
    const uint8_t* const base = perfFile.base;
    const uint8_t* const records = perfFile.records;
    const QLMappedFile& mapping = perfFile.mapping;
    // The smallest record offset from each block of the queue on: the pages
    // below it are given back once the block before is handled.
    std::vector<uint64_t> laterLowest((queue.size() + ReleaseBlock - 1) / ReleaseBlock);
    // Filled from the last block backwards, each value being the lowest offset in its block or any
    // later one. Blocks whose own lowest offsets are 100, 50 and 900 give 50, 50 and 900, so
    // nothing up to 900 is needed once the second block is done.
    for (std::size_t block = laterLowest.size(), lowest = data.size; block-- > 0;) {
        const std::size_t end = std::min(queue.size(), (block + 1) * ReleaseBlock);
        for (std::size_t i = block * ReleaseBlock; i < end; ++i)
            lowest = std::min<std::size_t>(lowest, queue[i].offset);
        laterLowest[block] = lowest;
    }
    // Counted from the beginning of the file, unlike the offsets in the queue; the pages before it
    // are released already or hold the header.
    uint64_t handledTo = data.offset;
    for (std::size_t i = 0; i < queue.size(); ++i) {
        const QLPerfQueuedSample& sample = queue[i];
        const uint64_t t = sample.time;
        // A sample without a time has 0, which must not become the recording's start.
        if (t != 0) {
            // Updated before the sample is handled: `firstTick` refers to the recorder's own
            // member, and the first switch of a processor reads it as the start of the trace.
            if (firstTick == 0 || firstTick > t) firstTick = t;
            if (lastTick == 0 || lastTick < t) lastTick = t;
        }
        _handleSampleRecord(sample, records);
        // At the end of each full block of 65536 samples, provided another one follows; what the
        // last block used goes with the mapping.
        if ((i + 1) % ReleaseBlock == 0 && (i + 1) / ReleaseBlock < laterLowest.size()) {
            const uint64_t lowest = data.offset + laterLowest[(i + 1) / ReleaseBlock];
            // The lowest offset often stays put for several blocks, and then there is nothing new
            // to release.
            if (lowest > handledTo) {
                releasePages(base, mapping.size(), handledTo, lowest);
                handledTo = lowest;
            }
            // The queue's entries handled are not read again (the vector's
            // end reads none): their pages go too, as the stores grow.
            releasePages(reinterpret_cast<const uint8_t*>(queue.data()), queue.size() * sizeof(QLPerfQueuedSample), 0,
                         (i + 1) * sizeof(QLPerfQueuedSample));
        }
    }
}

// Gives a task's number in `taskSlots_`, counted from 1 so that 0 can mean "none". The number is
// also kept in the task, so a second sample of the same task costs no search.
uint32_t QLPerfTraceRecorderLinux::_taskSlot(QLPerfTaskInfo* task) {
    // A number left from before the table was cleared may be too large or lead to another task by
    // now. It is trusted only if the slot points back to this very task.
    if (task->slot != 0 && task->slot <= taskSlots_.size() && taskSlots_[task->slot - 1].task == task)
        return task->slot;
    // The entry cannot hold a higher number, so tasks beyond it are left without a slot and found
    // by their ids.
    if (taskSlots_.size() >= QLPerfQueuedSample::MaxTask) return 0;
    taskSlots_.push_back(TaskSlot{task, nullptr});
    // Taken after the push, so the first task gets 1.
    task->slot = static_cast<uint32_t>(taskSlots_.size());
    return task->slot;
}

// Gives the layout of a queued sample: straight from the table by its index, or, where the table
// was full, through the identifier in the record. 0 means that it cannot be told, and no field is
// then taken as present.
uint64_t QLPerfTraceRecorderLinux::_sampleTypeOf(const QLPerfQueuedSample& sample, const uint8_t* record) const {
    if (sample.sampleType != SampleTypeByIdentifier) return queuedSampleTypes_[sample.sampleType];
    uint16_t size;
    std::memcpy(&size, record + 6, sizeof size);
    uint64_t identifier;
    if (!attributes_ || !QLPerfTraceEventSample::identifierOf(record, size, identifier)) return 0;
    const AttributeMap::const_iterator found = attributes_->find(identifier);
    return found == attributes_->end() ? 0 : attributeU64(found->second, 24);
}

// Gives the context of a task on a processor, remembered in the task so that a run of samples does
// not search for it each time. The caller has checked that the task has a thread id.
const QLContext& QLPerfTraceRecorderLinux::_contextOf(QLPerfTaskInfo& task, unsigned cpu,
                                                      QLContext::ThreadState state) {
    // One place is for supervisor contexts and the other shared by the remaining states, which is
    // why the state is compared as well as the processor.
    const int at = state == QLContext::SUPERVISOR ? 1 : 0;
    const QLContext*& cached = task.contexts[at];
    if (!cached || task.contextCpus[at] != cpu || cached->threadState() != state) {
        // Replaces what was remembered. A task that moves between processors searches again at
        // each move.
        cached = &QLContext::uniqueContext(*task.threadId, cpu, state);
        task.contextCpus[at] = cpu;
    }
    return *cached;
}

// One sample being handled: the queue's entry, its record, and the fields
// read again from the record, at most once, for what the walk did not keep.
struct QLPerfTraceRecorderLinux::HandledSample {
    // Holds references to the queue's entry and to the recorder, so it must not outlive the
    // handling of the one sample it is made for.
    HandledSample(const QLPerfTraceRecorderLinux& recorder, const QLPerfQueuedSample& sample, const uint8_t* records)
        : recorder(recorder), sample(sample), record(records + sample.offset), t(sample.time) {}

    // Every field.
    void decode() {
        // A partial decode does not count here: after `decodeCallStack` the whole record is still
        // read when all its fields are asked for.
        if (whole) return;
        decoded = whole = true;
        type = recorder._sampleTypeOf(sample, record);
        QLPerfTraceEventSample(0, record, type).decode(f);
    }

    // What a call-stack sample's handling reads (the IP, the task's ids and
    // the call chain), at the places the walk's decode found them in the
    // record it checked; other kinds are decoded whole.
    void decodeCallStack() {
        if (decoded) return;
        if (sample.kind != QLPerfQueuedSample::KindCallStack) return decode();
        decoded = true;
        type = recorder._sampleTypeOf(sample, record);
        // The fields follow the 8-byte header in a fixed order: the identifier, the IP and the two
        // ids, each present only if the layout says so. `at` moves past those that are.
        const uint8_t* at = record + 8;
        if (type & QLPerfTraceEventSample::SampleIdentifier) at += 8;
        if (type & QLPerfTraceEventSample::SampleIp) {
            std::memcpy(&f.ip, at, sizeof f.ip);
            at += 8;
        }
        if (type & QLPerfTraceEventSample::SampleTid) {
            std::memcpy(&f.pid, at, sizeof f.pid);
            std::memcpy(&f.tid, at + 4, sizeof f.tid);
        }
        // The walk left the place of the chain's count here, and 0 stands for a sample without a
        // chain. The addresses begin 8 bytes behind the count.
        if (sample.number > 0) {
            std::memcpy(&f.chainCount, record + sample.number, sizeof f.chainCount);
            f.chain = record + sample.number + 8;
        }
    }

    const QLPerfTraceRecorderLinux& recorder;
    const QLPerfQueuedSample& sample;
    const uint8_t* const record;
    const uint64_t t;
    QLPerfTraceEventSample::Fields f;
    // 0 until one of the decodes has run, so tests for a field before then answer no.
    uint64_t type = 0;
    // Some fields read (decodeCallStack), or all of them (decode).
    bool decoded = false;
    bool whole = false;
};

// Handles one queued sample: reads its call chain, sorts out what cannot be used and passes the
// rest on by kind. The chain comes first because call-stack samples and system calls both use it.
void QLPerfTraceRecorderLinux::_handleSampleRecord(const QLPerfQueuedSample& sample, const uint8_t* records) {
    HandledSample s(*this, sample, records);
    if (debugSampleRecords_ && _QLPrintDebug) _printSampleRecord(s);
    // The raw data was too short to name an event, so there is nothing to go by.
    if (sample.kind == QLPerfQueuedSample::KindNoType) return;

    uint64_t context = 0;
    if (!_readCallChain(s, context)) return;
    const QLPerfTraceEventSample::Fields& f = s.f;
    if (sample.kind == QLPerfQueuedSample::KindUnexpected) {
        s.decode();
        uint16_t common;
        // At least 2 bytes are there: shorter raw data was queued as `KindNoType` and has returned
        // above.
        std::memcpy(&common, f.raw, sizeof common);
        QL_LOG_WARNING("unexpected sample record type: " << common);
        return;
    }
    // The processor indexes the per-processor table.
    if (sample.cpu == QLPerfQueuedSample::NoCpu) {
        // The entry no longer holds the number given, so the record is decoded to name it in the
        // warning.
        s.decode();
        QL_LOG_WARNING("sample cpu:" << f.cpu << " is outside the " << cpuStates.size()
                                     << " known processors - sample skipped");
        return;
    }
    const unsigned cpu = static_cast<unsigned>(sample.cpu);
    QLPerfCpuState& state = *cpuStates[cpu];
    // What is neither a call stack nor a switch is a system call's entry or exit here, readable or
    // not, as the other kinds have returned above.
    if (sample.kind == QLPerfQueuedSample::KindCallStack)
        _handleCallStackSample(s, cpu, state, context);
    else if (sample.kind == QLPerfQueuedSample::KindSchedSwitch)
        _handleSchedSwitch(s, cpu, state);
    else
        _handleSystemCall(s, cpu, context);
}

// Debug output of a whole sample; only the fields that the layout names are shown, since the rest
// hold no value from the record.
void QLPerfTraceRecorderLinux::_printSampleRecord(HandledSample& s) const {
    s.decode();
    const QLPerfTraceEventSample::Fields& f = s.f;
    const uint64_t t = s.t;
    std::ostringstream text;
    text << "PERF_RECORD_SAMPLE -";
    if (s.type & QLPerfTraceEventSample::SampleIp) text << " ip:0x" << std::hex << f.ip << std::dec;
    if (s.type & QLPerfTraceEventSample::SampleTid) text << " pid:" << f.pid << " tid:" << f.tid;
    if (s.type & QLPerfTraceEventSample::SampleTime) text << " time:0x" << std::hex << t << std::dec;
    if (s.type & QLPerfTraceEventSample::SampleAddr) text << " addr:0x" << std::hex << f.addr << std::dec;
    if (s.type & QLPerfTraceEventSample::SampleId) text << " id:" << f.id;
    if (s.type & QLPerfTraceEventSample::SampleStreamId) text << " streamId:" << f.streamId;
    if (s.type & QLPerfTraceEventSample::SampleCpu) text << " cpuIdx:" << f.cpu;
    if (s.type & QLPerfTraceEventSample::SamplePeriod) text << " samplePeriod:" << f.period;
    if (f.hasRaw) {
        // The common head of a tracepoint's data is read in turn as 2, 1, 1, 4 and 4 bytes, 12 in
        // all, before the raw bytes are printed in full.
        QLDataExtractor entry(f.raw, f.rawSize);
        const uint16_t common = entry.getU16();
        const unsigned flags = entry.getU8();
        const unsigned preempt = entry.getU8();
        const int32_t pid = entry.getS32();
        const int32_t lockDepth = entry.getS32();
        text << "\n\t trace_entry:{type:" << common << " flags:0x" << std::hex << flags << std::dec
             << " preempt_count:" << preempt << " pid:" << pid << " lock_depth:" << lockDepth << "}\n"
             << FormatBytes(f.raw, f.rawSize);
    }
    for (uint64_t i = 0; i < f.chainCount; ++i)
        text << "\n\t[" << i << "] 0x" << std::hex << f.chainEntry(i) << std::dec;
    _PRINT(text.str(), _QLCallstackDebug);
}

// Fills `sampleFrames_` with the first part of the chain and tells through `context` whether it is
// the kernel's or the program's; `context` stays 0 where no marker came. False means that the
// sample has to be dropped.
bool QLPerfTraceRecorderLinux::_readCallChain(HandledSample& s, uint64_t& context) {
    const QLPerfQueuedSample& sample = s.sample;
    const QLPerfTraceEventSample::Fields& f = s.f;
    // The first part of the call chain (kernel or user), the IP first.
    sampleFrames_.clear();
    // A sample without a chain is not decoded for it, and leaves no frames and no context.
    if (sample.hasChain) s.decodeCallStack();
    for (uint64_t i = 0; i < f.chainCount; ++i) {
        const uint64_t entry = f.chainEntry(i);
        // Markers are numbers above this limit, addresses lie at or below it.
        if (entry <= QLPerfTraceEventSample::ContextMax) {
            sampleFrames_.push_back(entry);
            continue;
        }
        // The second marker begins the next part. From a chain of kernel marker, a, b, user
        // marker, c only a and b are kept.
        if (context != 0) break;
        if (entry != QLPerfTraceEventSample::ContextKernel && entry != QLPerfTraceEventSample::ContextUser) {
            QL_LOG_WARNING("unsupported callchain context: 0x" << std::hex << entry << std::dec << " in pid:" << f.pid
                                                               << " tid:" << f.tid);
            return false;
        }
        // The sample's IP goes in front unless the chain already starts with it. With an IP of x,
        // a marker followed by a and b gives x, a, b, while one followed by x and b gives x, b. A
        // marker that ends the chain adds nothing.
        context = entry;
        // A sample without an IP has none to put in front (an absent IP
        // reads as all ones, no address).
        if ((s.type & QLPerfTraceEventSample::SampleIp) && i + 1 < f.chainCount && f.chainEntry(i + 1) != f.ip)
            sampleFrames_.push_back(f.ip);
    }
    return true;
}

// Makes a tenure of each call stack, lasting from its sample to the next on the same processor.
// The new sample closes the pending one and becomes pending itself. A sample that fails the checks
// returns before that, so the pending one runs on to the next good sample.
void QLPerfTraceRecorderLinux::_handleCallStackSample(HandledSample& s, unsigned cpu, QLPerfCpuState& state,
                                                      uint64_t context) {
    const QLPerfQueuedSample& sample = s.sample;
    const QLPerfTraceEventSample::Fields& f = s.f;
    const uint64_t t = s.t;
    s.decodeCallStack();
    // The slot is numbered from 1, hence the subtraction; without a slot the task is searched for
    // by its ids.
    QLPerfTaskInfo* const task = sample.task != 0 ? taskSlots_[sample.task - 1].task
                                                  : taskInfoManager->findAddTaskInfo(f.pid, f.tid, std::string());
    if (!task) {
        QL_LOG_ERROR("failed to lookup task info for pid:" << f.pid << " tid:" << f.tid);
        return;
    }
    if (!task->threadId || !task->threadId->isValid()) {
        QL_LOG_WARNING("sample thread id is not valid");
        return;
    }
    // The record found has to be of the very task the sample names; filing under another would
    // credit the time to the wrong thread.
    if (task->pid != f.pid) {
        QL_LOG_ERROR("sample pid:" << f.pid << " does not match expected pid:" << task->pid);
        return;
    }
    if (task->tid != f.tid) {
        QL_LOG_ERROR("sample tid:" << f.tid << " does not match expected tid:" << task->tid);
        return;
    }
    if (state.samplePending) {
        // The frames filed are those of the earlier sample, which are still in the state.
        if (store_) store_->archive(*state.sampleContext, state.sampleTick, t, state.sampleFrames);
        state.samplePending = false;
    }
    // A sample without usable frames closes the earlier one but opens none, which leaves a gap on
    // this processor until the next.
    if (context != 0 && !sampleFrames_.empty()) {
        const QLContext::ThreadState threadState =
            context == QLPerfTraceEventSample::ContextKernel ? QLContext::SUPERVISOR : QLContext::USER;
        state.samplePending = true;
        // The context is kept by address until the sample is closed, at the next sample or at the
        // end of the collect.
        state.sampleContext = &_contextOf(*task, cpu, threadState);
        state.sampleTick = t;
        // The frames change hands; both lists keep their capacity.
        state.sampleFrames.swap(sampleFrames_);
    }
}

// Turns switches into runs: each one closes the run of the task leaving the processor and opens
// that of the task coming in. If a task comes in at tick 100 and leaves at 250, one tenure from
// 100 to 250 is filed when it leaves.
void QLPerfTraceRecorderLinux::_handleSchedSwitch(HandledSample& s, unsigned cpu, QLPerfCpuState& state) {
    const QLPerfTraceEventSample::Fields& f = s.f;
    const uint64_t t = s.t;
    s.decode();
    const QLPerfTraceEventFormat& format = *schedSwitchEventFormat_;
    const SchedSwitchFields& at = schedSwitchFields_;
    std::string prevComm, nextComm;
    int prevPid = 0, prevPrio = 0, nextPid = 0, nextPrio = 0;
    int64_t prevState = 0;
    const void* const raw = f.raw;
    const uint64_t rawSize = f.rawSize;
    // All seven fields are needed. If one cannot be read the switch is dropped whole and the state
    // keeps the task it had.
    if (!format.readStringField(at.prevComm, raw, rawSize, prevComm) ||
        !format.readIntegerField(at.prevPid, raw, rawSize, prevPid) ||
        !format.readIntegerField(at.prevPrio, raw, rawSize, prevPrio) ||
        !format.readIntegerField(at.prevState, raw, rawSize, prevState) ||
        !format.readStringField(at.nextComm, raw, rawSize, nextComm) ||
        !format.readIntegerField(at.nextPid, raw, rawSize, nextPid) ||
        !format.readIntegerField(at.nextPrio, raw, rawSize, nextPrio)) {
        QL_LOG_ERROR("failed to read sched:sched_switch data");
        return;
    }
    if (debugSchedTraceRecords_ && _QLPrintDebug) {
        std::ostringstream text;
        text << "DEBUG: [" << timeText(t) << "] " << format.name() << " - "
             << " prev_comm:" << prevComm << " prev_tid:" << prevPid << " prev_prio:" << prevPrio << " prev_state:0x"
             << std::hex << prevState << std::dec << " next_comm:" << nextComm << " next_tid:" << nextPid
             << " next_prio:" << nextPrio;
        _PRINT(text.str(), _QLCallstackDebug);
    }
    // The names in the record are given along, as a task may be seen here for the first time. The
    // process is -1 for "not known".
    QLPerfTaskInfo* const prevInfo = taskInfoManager->findAddTaskInfo(-1, prevPid, prevComm);
    QLPerfTaskInfo* const nextInfo = taskInfoManager->findAddTaskInfo(-1, nextPid, nextComm);
    if (!state.switchSeen) {
        // The processor's first switch: the task leaving ran since the
        // trace began.
        if (debugSchedTraceRecords_)
            QL_LOG_DEBUG("faking start of thread tenure for tid: " << prevPid << " comm:" << prevComm
                                                                   << " cpu:" << cpu);
        state.switchSeen = true;
        // The time of the first record in this file, which `_handleQueue` has set before calling
        // here.
        state.startTick = schedTraceStartTick;
        state.priority = prevPrio;
        // Number 0 is the idle task, which each processor has. It is looked up as process 0
        // instead of an unknown one.
        state.taskInfo = prevPid == 0 ? taskInfoManager->findAddTaskInfo(0, 0, std::string()) : prevInfo;
    }
    if (state.taskInfo) {
        const QLPerfTaskInfo& running = *state.taskInfo;
        // Switches the trace lacks (records the kernel dropped) leave
        // another task leaving than the one that came in: its run is
        // closed here all the same, but the leaving task's state and
        // priority are not its own, so it ends for an unknown reason
        // with the priority it came in with.
        const bool gap = running.tid != prevPid;
        // Told as an error, but the run is still filed up to this moment, under the task that was
        // known to have come in.
        if (gap) QL_LOG_ERROR("cpu:" << cpu << " tid:" << prevPid << " does not match expected tid:" << running.tid);
        if (!running.threadId || !running.threadId->isValid())
            QL_LOG_WARNING("cpu:" << cpu << " thread id is not valid");
        const QLAbstractThreadTenure::EndReason reason = gap ? QLAbstractThreadTenure::UNKNOWN : _endReason(prevState);
        // There is an archiver only while the scheduler's file is read with that tracing turned
        // on.
        if (running.threadId && threadTenureArchiver) {
            // The priority is the one the switch gives for the leaving task, which may have
            // changed while it ran. After a gap the one it came in with is used.
            threadTenureArchiver->archive(_contextOf(*state.taskInfo, cpu, QLContext::SUPERVISOR), state.startTick, t,
                                          reason, gap ? state.priority : prevPrio);
            if (debugSchedTraceRecords_ && _QLPrintDebug) {
                std::ostringstream text;
                text << "DEBUG: " << threadTenureArchiver->samples().back();
                _PRINT(text.str(), _QLCallstackDebug);
            }
        }
    }
    // From here on the processor's state describes the task coming in, until the next switch or
    // the end of the collect.
    state.startTick = t;
    state.priority = nextPrio;
    state.taskInfo = nextPid == 0 ? taskInfoManager->findAddTaskInfo(0, 0, std::string()) : nextInfo;
}

// Translates the state a task left in. With the default bits, 0 and 0x100 give preempted, 0x1
// gives sleep and 0x10 gives exit, while 0x400 is none of them.
QLAbstractThreadTenure::EndReason QLPerfTraceRecorderLinux::_endReason(int64_t prevState) {
    QLAbstractThreadTenure::EndReason reason = QLAbstractThreadTenure::UNKNOWN;
    const TaskStateBits& bits = taskStateBits_;
    const int64_t named = bits.sleep | bits.exit | bits.runnable;
    // One unknown bit is enough to make the whole state unknown, even beside known ones; it is
    // counted for the warning at the end of the file.
    if (prevState & ~(named | bits.preempted))
        ++unknownTaskStates_[prevState];
    else if (prevState == 0 || (prevState & (bits.preempted | bits.runnable)))
        reason = QLAbstractThreadTenure::PREEMPTED;
    else if (prevState & bits.sleep)
        reason = QLAbstractThreadTenure::SLEEP;
    else
        reason = QLAbstractThreadTenure::EXIT;
    return reason;
}

// Pairs the entry of a system call with its exit, one open call per thread. The entry leaves its
// time, number and frames in the thread's state; the exit files the tenure. Both can happen on
// different processors, and the context filed is that of the entry.
void QLPerfTraceRecorderLinux::_handleSystemCall(HandledSample& s, unsigned cpu, uint64_t context) {
    const QLPerfQueuedSample& sample = s.sample;
    const QLPerfTraceEventSample::Fields& f = s.f;
    const uint64_t t = s.t;
    // System-call entry or exit.
    const bool syscallEnter = sample.kind == QLPerfQueuedSample::KindSyscallEnter ||
                              sample.kind == QLPerfQueuedSample::KindSyscallEnterUnreadable;
    if (sample.kind == QLPerfQueuedSample::KindSyscallEnterUnreadable) {
        QL_LOG_ERROR("failed to read raw_syscall:sys_enter data");
        return;
    }
    if (sample.kind == QLPerfQueuedSample::KindSyscallExitUnreadable) {
        QL_LOG_ERROR("failed to read raw_syscall:sys_exit data");
        return;
    }
    const int id = sample.number;
    // The slot also remembers the thread's state, so most calls need neither a search for the task
    // nor one for the thread. No slots are added during the handling, so the pointer stays good
    // for the call.
    TaskSlot* const slot = sample.task != 0 ? &taskSlots_[sample.task - 1] : nullptr;
    QLPerfTaskInfo* task = slot ? slot->task : nullptr;
    if (!task) {
        // Decoded only where the ids are needed, as the entry already holds the rest.
        s.decode();
        task = taskInfoManager->findAddTaskInfo(f.pid, f.tid, std::string());
    }
    if (!task || !task->threadId || !task->threadId->isValid()) {
        s.decode();
        QL_LOG_WARNING("failed to lookup thread id for pid:" << f.pid << " tid:" << f.tid);
        return;
    }
    QLPerfThreadState* thread = slot ? slot->thread : nullptr;
    if (!thread) {
        // Makes an empty state for a thread seen for the first time, with no call open.
        thread = &(*threadStates)[*task->threadId];
        if (slot) slot->thread = thread;
    }
    const bool printing = debugSyscallTraceRecords_ && _QLPrintDebug;
    if (printing) {
        // The ids in the text come from the record, which is not decoded otherwise.
        s.decode();
        std::ostringstream text;
        text << "DEBUG: [" << timeText(t) << "] "
             << (syscallEnter ? rawSyscallEnterEventFormat_ : rawSyscallExitEventFormat_)->name() << " - id:" << id
             << " cpu:" << cpu << " pid:" << f.pid << " tid:" << f.tid << " comm:" << task->comm;
        _PRINT(text.str(), _QLCallstackDebug);
    }
    if (syscallEnter) {
        // Only printed: a call still open here lost its exit, and the lines below replace it
        // without filing it.
        if (printing && thread->open) {
            std::ostringstream text;
            text << "DEBUG: [" << timeText(t) << "] dropping syscall #" << thread->number << " on cpu:" << cpu
                 << " without exit in pid:" << f.pid << " tid:" << f.tid;
            _PRINT(text.str(), _QLCallstackDebug);
        }
        thread->open = true;
        thread->context = &_contextOf(*task, cpu, QLContext::USER);
        thread->beginTick = t;
        thread->number = id;
        // Only the program's own frames are kept. Without them the list is emptied, since it still
        // holds the frames of the thread's last call.
        if (context == QLPerfTraceEventSample::ContextUser && !sampleFrames_.empty())
            thread->frames.assign(sampleFrames_.begin(), sampleFrames_.end());
        else
            thread->frames.clear();
        return;
    }
    // An exit without an entry belongs to a call begun before the trace or lost, and leaves
    // nothing to file.
    if (thread->open) {
        if (systemCallTenureArchiver)
            systemCallTenureArchiver->archive(*thread->context, thread->beginTick, t, thread->number, thread->frames);
        // Closed even where there is nothing to file into, so the next exit cannot match this
        // entry again.
        thread->open = false;
    } else if (printing) {
        std::ostringstream text;
        text << "DEBUG: [" << timeText(t) << "] ignoring syscall #" << id << " exit on cpu:" << cpu
             << " without preceding enter in pid:" << f.pid << " tid:" << f.tid;
        _PRINT(text.str(), _QLCallstackDebug);
    }
}

// Called through the observer for the end of any child of the process, not just of perf. For one
// of the three it reaps and forgets the child, then sets the error and aborts the recording, which
// stops the other two.
void QLPerfTraceRecorderLinux::_handleChildProcessExit(int pid, int status) {
    // A quick look without a lock, for the many exits that do not matter here. It is repeated
    // under each lock taken below, because a stop may begin in between.
    if (!active_ || pid <= 0) return;
    const ChildTexts* texts = nullptr;
    {
        std::lock_guard<std::mutex> guard(childLock);
        // A stop or abort marks the recording inactive before it signals
        // the children, so their exits never count as unexpected.
        if (!active_) return;
        int32_t* member = nullptr;
        int* handle = nullptr;
        ChildControl* control = nullptr;
        if (pid == samplePid) {
            member = &samplePid, handle = &sampleHandle, control = &sampleControl, texts = &sampleTexts_;
        } else if (pid == schedTracePid) {
            member = &schedTracePid, handle = &schedTraceHandle, control = &schedTraceControl, texts = &schedTexts_;
        } else if (pid == syscallTracePid) {
            member = &syscallTracePid, handle = &syscallTraceHandle, control = &syscallTraceControl,
            texts = &syscallTexts_;
        } else {
            // Another part of the program started this child, so it is left for that part to reap.
            return;
        }
        // Reaped here, so that no later stop signals a pid the system may
        // have handed to another process.
        int waitStatus = 0;
        ::waitpid(pid, &waitStatus, WNOHANG);
        _forgetChild(*member, *handle, *control);
    }
    // Logged after `childLock` is released; that lock must also be free before the abort, which
    // takes it again in `_stopChild`.
    QL_LOG_WARNING(texts->unexpected << status);
    // False means that `lock_` was not taken, and the report is dropped. True leaves it locked,
    // and the guard below takes the lock over so as to release it on each way out.
    if (!_lockForCallback()) return;
    Guard guard(lock_, std::adopt_lock);
    // A stop may have finished while this thread waited for the lock; there is then nothing left
    // to abort.
    if (!active_) return;
    sessionErrors_.setErrorId(QLPerfTraceRecorderLinuxErrorPerfExitedUnexpectedly);
    abort();
}

// Once for the process and not once per recorder, as the maps are static. Later calls return at
// once, even where the search found nothing.
void QLPerfTraceRecorderLinux::_discoverPerfTraceEventFormats() {
    std::call_once(discoveryOnce_, &QLPerfTraceRecorderLinux::_initPerfTraceEventFormats);
}

// Searches the event tree, then picks the three events used here. A missing one is only logged:
// its records are then queued as unexpected, and reading of other files goes on.
void QLPerfTraceRecorderLinux::_initPerfTraceEventFormats() {
    try {
        _recursiveAddPerfTraceEventFormats(std::filesystem::path(TraceEventsDirectory));
    } catch (...) {
        // What was added before the failure stays usable.
        QL_LOG_ERROR("encountered problem adding perf trace events from " << TraceEventsDirectory);
    }

    // Looks an event up by name and tells whether it was found. The id is left at its "not found"
    // value if there is no such format.
    const auto pick = [](const char* name, boost::shared_ptr<QLPerfTraceEventFormat>& format, uint64_t& id) {
        const NameFormatMap::const_iterator found = traceEventNameFormatMap_.find(name);
        format = found == traceEventNameFormatMap_.end() ? boost::shared_ptr<QLPerfTraceEventFormat>() : found->second;
        if (format) id = format->id();
        return static_cast<bool>(format);
    };
    if (!pick("sched_switch", schedSwitchEventFormat_, schedSwitchEventId_))
        QL_LOG_ERROR("no sched:sched_switch event format found");
    if (!pick("sys_enter", rawSyscallEnterEventFormat_, rawSyscallEnterEventId_))
        QL_LOG_WARNING("no raw_syscalls:sys_enter event format found");
    if (!pick("sys_exit", rawSyscallExitEventFormat_, rawSyscallExitEventId_))
        QL_LOG_WARNING("no raw_syscalls:sys_exit event format found");
}

// Goes down the tree of events and reads each file named `format`. A directory that cannot be
// opened throws, which ends the whole search in the caller, while a single bad format is caught
// below and costs only itself.
void QLPerfTraceRecorderLinux::_recursiveAddPerfTraceEventFormats(const std::filesystem::path& directory) {
    namespace fs = std::filesystem;
    for (fs::directory_iterator it(directory), end; it != end; ++it) {
        const fs::path& entry = it->path();
        // A link is passed over whatever it names: following one could leave
        // the tree or walk a loop for ever.
        const fs::file_status status = fs::symlink_status(entry);
        if (fs::is_symlink(status)) continue;
        if (fs::is_directory(status)) {
            _recursiveAddPerfTraceEventFormats(entry);
            continue;
        }
        if (entry.filename() != "format") continue;
        try {
            // The constructor reads and parses the file, so a failure shows here, before either
            // map has been changed.
            const boost::shared_ptr<QLPerfTraceEventFormat> format(new QLPerfTraceEventFormat(entry.string()));
            // Filed twice under one shared pointer: by id for the attributes, whose configuration
            // is that id, and by name for the pick.
            traceEventIdFormatMap_[format->id()] = format;
            traceEventNameFormatMap_[format->name()] = format;
            if (debugEventFormats_ && _QLPrintDebug) {
                std::ostringstream text;
                text << "DEBUG: added trace event " << *format;
                _PRINT(text.str(), _QLCallstackDebug);
            }
        } catch (...) {
            QL_LOG_ERROR("failed to add perf trace event format from " << entry.string());
        }
    }
}

}  // namespace Quellora
