#include "Linux/QLPerfTraceRecorderLinux.h"

#include <poll.h>
#include <signal.h>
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
#include <limits>
#include <sstream>
#include <system_error>
#include <thread>

#include <boost/filesystem/operations.hpp>

#include "QLCore/QLLogging.h"
#include "QLCore/QLPlatform.h"
#include "QLCore/QLProcessId.h"
#include "QLCore/QLProcessManager.h"
#include "QLProfile/QLProfileDriverLinuxPerf.h"
#include "QLProfile/QLProfileErrorIds.h"
#include "QLProfile/QLSessionConfig.h"
#include "QLProfile/QLSessionData.h"
#include "QLProfile/QLSystemCallTenureArchiver.h"
#include "QLProfile/QLThread.h"
#include "QLProfile/QLThreadTenureArchiver.h"
#include "QLProfile/QLUniqueCallStackTenureArchiver.h"

namespace Quellora {

namespace {

typedef std::lock_guard<std::recursive_timed_mutex> Guard;

bool switchSet(const char* name) { return std::getenv(name) != nullptr; }

int openProcessHandle(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

// Through the handle when there is one, so the signal can only reach the
// child it was opened for.
int sendSignal(pid_t pid, int handle, int signal) {
    if (handle >= 0) return static_cast<int>(::syscall(SYS_pidfd_send_signal, handle, signal, nullptr, 0));
    return ::kill(pid, signal);
}

// Reaps the child once it has ended, waiting at most `limit` seconds: its pid
// with the wait status, 0 when the time ran out, -1 (errno set) when it
// cannot be waited for.
pid_t waitWithin(pid_t pid, int handle, double limit, int& status) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                               std::chrono::duration<double>(std::max(limit, 0.0)));
    for (;;) {
        const pid_t waited = ::waitpid(pid, &status, WNOHANG);
        if (waited == -1 && errno == EINTR) continue;
        if (waited != 0) return waited;
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) return 0;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
        if (handle >= 0) {
            // The handle becomes readable when the child ends.
            pollfd ready = {handle, POLLIN, 0};
            ::poll(&ready, 1, static_cast<int>(std::min<long long>(left, 1000)));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long long>(left, 10)));
        }
    }
}

pid_t waitBlocking(pid_t pid, int& status) {
    pid_t waited;
    do {
        waited = ::waitpid(pid, &status, 0);
    } while (waited == -1 && errno == EINTR);
    return waited;
}

}  // namespace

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
    std::mutex lock;
    QLPerfTraceRecorderLinux* recorder;
};

class QLPerfTraceRecorderLinux::ExitObserver {
public:
    explicit ExitObserver(const boost::shared_ptr<ExitGate>& gate) : gate_(gate) {}
    void operator()(int pid, int status) const {
        std::lock_guard<std::mutex> guard(gate_->lock);
        if (gate_->recorder) gate_->recorder->_handleChildProcessExit(pid, status);
    }
    bool operator==(const ExitObserver& other) const { return gate_ == other.gate_; }

private:
    boost::shared_ptr<ExitGate> gate_;
};

const char* const QLPerfTraceRecorderLinux::TEMP_SAMPLE_DATA_FILE_PREFIX = "quellora-perf-callstack-samples";
const char* const QLPerfTraceRecorderLinux::TEMP_TRACE_DATA_FILE_PREFIX = "quellora-perf-event-trace";
const char* const QLPerfTraceRecorderLinux::TraceEventsDirectory = "/sys/kernel/debug/tracing/events";

QLPerfTraceRecorderLinux::IdFormatMap QLPerfTraceRecorderLinux::traceEventIdFormatMap_(11);
QLPerfTraceRecorderLinux::NameFormatMap QLPerfTraceRecorderLinux::traceEventNameFormatMap_(11);
boost::shared_ptr<QLPerfTraceEventFormat> QLPerfTraceRecorderLinux::schedSwitchEventFormat_;
boost::shared_ptr<QLPerfTraceEventFormat> QLPerfTraceRecorderLinux::rawSyscallEnterEventFormat_;
boost::shared_ptr<QLPerfTraceEventFormat> QLPerfTraceRecorderLinux::rawSyscallExitEventFormat_;
uint64_t QLPerfTraceRecorderLinux::schedSwitchEventId_ = std::numeric_limits<uint64_t>::max();
uint64_t QLPerfTraceRecorderLinux::rawSyscallEnterEventId_ = std::numeric_limits<uint64_t>::max();
uint64_t QLPerfTraceRecorderLinux::rawSyscallExitEventId_ = std::numeric_limits<uint64_t>::max();
bool QLPerfTraceRecorderLinux::debugEventFormats_ = switchSet("QL_DEBUG_PERF_EVENT_FORMATS");
bool QLPerfTraceRecorderLinux::debugEventAttributes_ = switchSet("QL_DEBUG_PERF_EVENT_ATTRIBUTES");
bool QLPerfTraceRecorderLinux::debugPerfTrace_ = switchSet("QL_DEBUG_PERF_TRACE");
bool QLPerfTraceRecorderLinux::debugKeepPerfTraceData_ = switchSet("QL_DEBUG_KEEP_PERF_TRACE_DATA");
bool QLPerfTraceRecorderLinux::debugSampleRecords_ = switchSet("QL_DEBUG_PERF_SAMPLE_RECORDS");
bool QLPerfTraceRecorderLinux::debugSchedTraceRecords_ = switchSet("QL_DEBUG_PERF_SCHED_TRACE_RECORDS");
bool QLPerfTraceRecorderLinux::debugSyscallTraceRecords_ = switchSet("QL_DEBUG_PERF_SYSCALL_TRACE_RECORDS");
double QLPerfTraceRecorderLinux::stopWaitLimit_ = 30.0;
std::once_flag QLPerfTraceRecorderLinux::discoveryOnce_;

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

QLPerfTraceRecorderLinux::QLPerfTraceRecorderLinux(const boost::shared_ptr<QLSessionConfig>& config)
    : QLSampler(config),
      driver(QLProfileDriverLinuxPerf::defaultDriver()),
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
      taskInfoManager(config_),
      threadStates(11),
      schedTraceHandle(-1),
      syscallTraceHandle(-1),
      sampleHandle(-1),
      exitGate(new ExitGate(this)) {
    const uint32_t processors = LocalMachineProcessorCount();
    cpuStates.reserve(processors);
    for (uint32_t i = 0; i < processors; ++i) cpuStates.emplace_back(new QLPerfCpuState());

    if (driver && driver->isAvailable()) {
        if (driver->isLoaded())
            driver->init();
        else if (driver->load({}))
            driver->init();
    }
    setCollectCallStacks(true);
    setGatherKernelSymbols(true);
    setConfig(config_);
    QLProcessManager::defaultManager().childExitDelegate.addObserver(ExitObserver(exitGate));
    _discoverPerfTraceEventFormats();
}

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
        if (active_) abort();
    }
    std::lock_guard<std::mutex> guard(childLock);
    for (int* handle : {&schedTraceHandle, &syscallTraceHandle, &sampleHandle})
        if (*handle >= 0) ::close(*handle);
}

bool QLPerfTraceRecorderLinux::getErrorMessage(std::ostream& os, const std::string& errorId) const {
    if (errorId == QLPerfTraceRecorderLinuxErrorPerfExitedUnexpectedly) {
        os << "The perf process used to collect profiling data exited unexpectedly." << std::endl;
        os << "       The selected profiling configuration may not be compatible with this" << std::endl;
        os << "       system.";
        return true;
    }
    return QLSampler::getErrorMessage(os, errorId);
}

bool QLPerfTraceRecorderLinux::getWarningMessage(std::ostream& os, const std::string& warningId) const {
    return QLSampler::getWarningMessage(os, warningId);
}

bool QLPerfTraceRecorderLinux::setConfig(const boost::shared_ptr<QLSessionConfig>& config) {
    Guard guard(lock_);
    if (active_) return false;
    if (!QLSampler::setConfig(config)) return false;
    taskInfoManager.setConfig(config_);
    if (driver) driver->setConfig(config_);
    return true;
}

bool QLPerfTraceRecorderLinux::_start() {
    const bool ok = QLSampler::_start();
    threadStates.clear();
    QLThread::updateThreadList(false);
    const bool sched = _startSchedulerTracing();
    const bool syscalls = _startSystemCallTracing();
    const bool samples = _startSampling();
    _awaitRegistrations();
    return ok && sched && syscalls && samples;
}

void QLPerfTraceRecorderLinux::_awaitRegistrations() {
    for (std::future<void>& registration : registrations_) registration.wait();
    registrations_.clear();
}

std::string QLPerfTraceRecorderLinux::_usablePerfPath() const {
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
        path.clear();
        QL_LOG_ERROR("failed to create temporary file for perf " << what << " data");
        return false;
    }
    QL_LOG_DEBUG("created temporary file for perf " << what << " data: " << path);
    return true;
}

bool QLPerfTraceRecorderLinux::_spawnChild(const std::string& perf, std::vector<std::string> arguments,
                                           const std::string& dataPath, int32_t& pid, int& handle,
                                           const ChildTexts& texts) {
    arguments.push_back("-o");
    arguments.push_back(dataPath);
    int child;
    int error = 0;
    {
        // Held until the child is recorded, so its exit report waits for it.
        std::lock_guard<std::mutex> guard(childLock);
        child = QLProcessManager::defaultManager().spawn(perf, arguments, GetTempDirectory());
        error = errno;
        pid = child;
        if (child != -1) handle = openProcessHandle(child);
    }
    if (child == -1) {
        QL_LOG_ERROR(texts.startFailed << std::strerror(error));
        return false;
    }
    QL_LOG_DEBUG(texts.started << child);
    // The child runs perf by now (a spawn answers after the exec). Loading its
    // section map takes long enough to be worth doing beside the next spawn;
    // the id, taken here, keeps a reused pid from being registered instead.
    const QLProcessId process = QLProcessIdFromNativeIdentifier(child);
    const auto registration = [process, child] {
        try {
            QLThread::updateThreadListForProcess(process, true);
        } catch (const std::exception& e) {
            QL_LOG_ERROR("failed to register perf process " << child << ": " << e.what());
        }
    };
    try {
        registrations_.push_back(std::async(std::launch::async, registration));
    } catch (const std::system_error&) {
        registration();  // no thread to be had: register here
    }
    return true;
}

bool QLPerfTraceRecorderLinux::_startSchedulerTracing() {
    threadTenureArchiver.reset();
    if (!config_->schedTraceConfig || !config_->schedTraceConfig->isEnabled()) return true;
    const std::string perf = _usablePerfPath();
    if (perf.empty()) return false;
    if (!_createDataFile(schedTraceDataPath, TEMP_TRACE_DATA_FILE_PREFIX, "scheduler trace")) return false;
    return _spawnChild(perf, _schedTraceArguments(driver->needsForceOverwriteFlag()), schedTraceDataPath, schedTracePid,
                       schedTraceHandle, schedTexts_);
}

std::vector<std::string> QLPerfTraceRecorderLinux::_schedTraceArguments(bool forceOverwrite) {
    std::vector<std::string> arguments = {"record", "-a", "-R"};
    if (forceOverwrite) arguments.push_back("-f");
    arguments.insert(arguments.end(), {"-N", "-c", "1", "-e", "sched:sched_switch"});
    return arguments;
}

bool QLPerfTraceRecorderLinux::_startSystemCallTracing() {
    systemCallTenureArchiver.reset();
    if (!config_->syscallTraceConfig || !config_->syscallTraceConfig->isEnabled()) return true;
    const std::string perf = _usablePerfPath();
    if (perf.empty()) return false;
    if (!_createDataFile(syscallTraceDataPath, TEMP_TRACE_DATA_FILE_PREFIX, "syscall trace")) return false;
    return _spawnChild(perf,
                       _syscallTraceArguments(driver->needsForceOverwriteFlag(), driver->isFilterSupported(), ownPid),
                       syscallTraceDataPath, syscallTracePid, syscallTraceHandle, syscallTexts_);
}

std::vector<std::string> QLPerfTraceRecorderLinux::_syscallTraceArguments(bool forceOverwrite, bool filter,
                                                                          int32_t ownPid) {
    std::vector<std::string> arguments = {"record", "-a"};
    if (forceOverwrite) arguments.push_back("-f");
    arguments.push_back("-N");
    // The process manager puts each child's own pid for %PID%: the trace
    // leaves out the system calls of perf and of this process.
    std::string filterArgument;
    if (filter) {
        char buffer[512];
        std::snprintf(buffer, sizeof buffer, "--filter=(common_pid!=%%PID%%&&common_pid!=%d)", ownPid);
        filterArgument = buffer;
    }
    for (const char* event : {"raw_syscalls:sys_enter", "raw_syscalls:sys_exit"}) {
        arguments.push_back("-e");
        arguments.push_back(event);
        if (filter) arguments.push_back(filterArgument);
    }
    return arguments;
}

bool QLPerfTraceRecorderLinux::_triggerArguments(std::vector<std::string>& arguments) const {
    const double interval = config_->timerConfig ? config_->timerConfig->interval : 0.0;
    std::string event;
    uint64_t count = 0;
    switch (config_->trigger) {
        case QLSessionConfig::TRIGGER_TIMER: {
            const uint64_t frequency = LocalMachineProcessorFrequency();
            if (frequency == 0) {
                QL_LOG_ERROR("unable to determine processor frequency");
                return false;
            }
            count = QLTickCountFromDouble(static_cast<double>(frequency) * interval);
            if (count < 1000) {
                QL_LOG_ERROR("sampling interval of " << count << " CPU clocks is too short");
                return false;
            }
            event = "cpu-cycles";
            break;
        }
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
            count = config_->eventConfig->triggerCount;
            break;
        }
        default:
            QL_LOG_ERROR("unsupported sampling trigger: " << static_cast<uint32_t>(config_->trigger));
            return false;
    }
    arguments.insert(arguments.end(), {"-e", event, "-c", std::to_string(count)});
    return true;
}

bool QLPerfTraceRecorderLinux::_startSampling() {
    store_.reset();
    const std::string perf = _usablePerfPath();
    if (perf.empty()) return false;
    std::vector<std::string> arguments = _sampleArguments(driver->needsForceOverwriteFlag());
    if (!_triggerArguments(arguments)) return false;
    if (!_createDataFile(sampleDataPath, TEMP_SAMPLE_DATA_FILE_PREFIX, "sample")) return false;
    return _spawnChild(perf, arguments, sampleDataPath, samplePid, sampleHandle, sampleTexts_);
}

std::vector<std::string> QLPerfTraceRecorderLinux::_sampleArguments(bool forceOverwrite) {
    std::vector<std::string> arguments = {"record", "-a", "-R", "-g"};
    if (forceOverwrite) arguments.push_back("-f");
    arguments.push_back("-N");
    return arguments;
}

void QLPerfTraceRecorderLinux::_forgetChild(int32_t& pid, int& handle) {
    pid = -1;
    if (handle >= 0) ::close(handle);
    handle = -1;
}

bool QLPerfTraceRecorderLinux::_stopChild(int32_t& pid, int& handle, const ChildTexts& texts) {
    std::lock_guard<std::mutex> guard(childLock);
    if (pid == -1) return true;
    if (sendSignal(pid, handle, SIGINT) != 0) {
        const int error = errno;
        QL_LOG_WARNING(texts.sigint << pid << " - " << std::strerror(error) << " (" << error << ")");
    }
    int status = 0;
    bool killed = false;
    pid_t waited = waitWithin(pid, handle, stopWaitLimit_, status);
    if (waited == 0) {
        QL_LOG_WARNING(texts.process << " " << pid << " did not end within " << stopWaitLimit_
                                     << " seconds of SIGINT - killed");
        sendSignal(pid, handle, SIGKILL);
        killed = true;
        waited = waitBlocking(pid, status);
    }
    if (waited == -1) {
        const int error = errno;
        QL_LOG_WARNING(texts.wait << pid << " - " << std::strerror(error) << " (" << error << ")");
        _forgetChild(pid, handle);
        return true;
    }
    _forgetChild(pid, handle);
    bool failed = killed;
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

bool QLPerfTraceRecorderLinux::_stopSampling() { return _stopChild(samplePid, sampleHandle, sampleTexts_); }

bool QLPerfTraceRecorderLinux::_stopSystemCallTracing() {
    return _stopChild(syscallTracePid, syscallTraceHandle, syscallTexts_);
}

bool QLPerfTraceRecorderLinux::_stopSchedulerTracing() {
    return _stopChild(schedTracePid, schedTraceHandle, schedTexts_);
}

bool QLPerfTraceRecorderLinux::_stop() {
    const bool samples = _stopSampling();
    const bool syscalls = _stopSystemCallTracing();
    const bool sched = _stopSchedulerTracing();
    QLThread::updateThreadList(false);
    return samples && syscalls && sched;
}

bool QLPerfTraceRecorderLinux::_abort() {
    const bool ok = QLSampler::_abort();
    _stopSampling();
    _stopSystemCallTracing();
    _stopSchedulerTracing();
    return ok;
}

bool QLPerfTraceRecorderLinux::_collect() {
    const bool ok = QLSampler::_collect();
    for (std::string* path : {&schedTraceDataPath, &syscallTraceDataPath, &sampleDataPath}) {
        if (path->empty()) continue;
        if (debugKeepPerfTraceData_)
            QL_LOG_MESSAGE("kept perf data file " << *path);
        else
            FileRemove(*path);
        path->clear();
    }
    return ok;
}

void QLPerfTraceRecorderLinux::_handleChildProcessExit(int pid, int status) {
    if (!active_ || pid <= 0) return;
    const ChildTexts* texts = nullptr;
    {
        std::lock_guard<std::mutex> guard(childLock);
        // A stop or abort marks the recording inactive before it signals
        // the children, so their exits never count as unexpected.
        if (!active_) return;
        int32_t* member = nullptr;
        int* handle = nullptr;
        if (pid == samplePid) {
            member = &samplePid, handle = &sampleHandle, texts = &sampleTexts_;
        } else if (pid == schedTracePid) {
            member = &schedTracePid, handle = &schedTraceHandle, texts = &schedTexts_;
        } else if (pid == syscallTracePid) {
            member = &syscallTracePid, handle = &syscallTraceHandle, texts = &syscallTexts_;
        } else {
            return;
        }
        // Reaped here, so that no later stop signals a pid the system may
        // have handed to another process.
        int waitStatus = 0;
        ::waitpid(pid, &waitStatus, WNOHANG);
        _forgetChild(*member, *handle);
    }
    QL_LOG_WARNING(texts->unexpected << status);
    if (!_lockForCallback()) return;
    Guard guard(lock_, std::adopt_lock);
    if (!active_) return;
    sessionErrors_.setErrorId(QLPerfTraceRecorderLinuxErrorPerfExitedUnexpectedly);
    abort();
}

void QLPerfTraceRecorderLinux::_discoverPerfTraceEventFormats() {
    std::call_once(discoveryOnce_, &QLPerfTraceRecorderLinux::_initPerfTraceEventFormats);
}

void QLPerfTraceRecorderLinux::_initPerfTraceEventFormats() {
    try {
        _recursiveAddPerfTraceEventFormats(boost::filesystem::path(TraceEventsDirectory));
    } catch (...) {
        // What was added before the failure stays usable.
        QL_LOG_ERROR("encountered problem adding perf trace events from " << TraceEventsDirectory);
    }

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

void QLPerfTraceRecorderLinux::_recursiveAddPerfTraceEventFormats(const boost::filesystem::path& directory) {
    namespace fs = boost::filesystem;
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
            const boost::shared_ptr<QLPerfTraceEventFormat> format(new QLPerfTraceEventFormat(entry.string()));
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
