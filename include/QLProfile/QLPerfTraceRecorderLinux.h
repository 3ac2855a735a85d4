// The recorder of the perf back end: it records the whole machine by running
// perf's "record" command as up to three children (call-stack samples,
// scheduler switches, system calls), each writing one data file in the
// temporary directory, stops them with SIGINT, and ends the recording when
// one of them ends on its own. A start answers once every child records:
// each starts with its events disabled, and enables them (and says so) once
// it has read the machine's tasks. It also holds the process-wide tracepoint
// tables: every kernel tracepoint format found under the tracing directory,
// by id and by name, and the three formats whose records it decodes.
//
// The tables are filled once per process, by the first caller of
// _discoverPerfTraceEventFormats, and only read afterwards, without a lock.
//
// Lock order: the recorder lock, then the child lock (which guards the
// children's pids and handles and their reaping). The child-exit observer
// takes the child lock alone, and the recorder lock only after releasing it
// (and never once the recording has ended), so a stop that holds the
// recorder lock while it waits for its children never waits on the observer.
#ifndef QLPROFILE_QLPERFTRACERECORDERLINUX_H
#define QLPROFILE_QLPERFTRACERECORDERLINUX_H

#include "QLProfile/QLProfileExport.h"

#include <cstdint>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "QLCore/QLBoostConfig.h"
#include <boost/shared_ptr.hpp>
#include <boost/unordered_map.hpp>

#include "QLCore/QLContext.h"
#include "QLCore/QLThreadId.h"
#include "QLProfile/QLAbstractThreadTenure.h"
#include "QLProfile/QLSampler.h"

namespace Quellora {

class QLProfileDriverLinuxPerf;
class QLPerfProcessMaps;
class QLPerfTaskInfoManager;
class QLPerfTraceEventFormat;
class QLSystemCallTenureArchiver;
class QLThreadTenureArchiver;
struct QLPerfCpuState;
struct QLPerfQueuedSample;
struct QLPerfTaskInfo;
struct QLPerfThreadState;

class QLPROFILE_EXPORT QLPerfTraceRecorderLinux : public QLSampler {
public:
    typedef boost::unordered_map<uint64_t, boost::shared_ptr<QLPerfTraceEventFormat>> IdFormatMap;
    typedef boost::unordered_map<std::string, boost::shared_ptr<QLPerfTraceEventFormat>> NameFormatMap;

    // Per thread while the system-call file is read: the call still open.
    typedef boost::unordered_map<QLThreadId, QLPerfThreadState> ThreadStateMap;
    // Sample id to its event attribute inside the mapped data file; valid
    // only while the reader holds the mapping.
    typedef std::map<uint64_t, const void*> AttributeMap;

    // The magic of a version 1 perf.data file.
    static const char PerfFileMagicV1[8];

    // Name prefixes of the data files that CreateTempFile makes.
    static const char* const TEMP_SAMPLE_DATA_FILE_PREFIX;
    static const char* const TEMP_TRACE_DATA_FILE_PREFIX;

    // Where the kernel's tracepoint directories lie once debugfs is mounted.
    static const char* const TraceEventsDirectory;

    // Every format found, by id and by its name without the subsystem
    // ("sched_switch"); both maps share the format objects.
    static IdFormatMap traceEventIdFormatMap_;
    static NameFormatMap traceEventNameFormatMap_;
    static boost::shared_ptr<QLPerfTraceEventFormat> schedSwitchEventFormat_;
    static boost::shared_ptr<QLPerfTraceEventFormat> rawSyscallEnterEventFormat_;
    static boost::shared_ptr<QLPerfTraceEventFormat> rawSyscallExitEventFormat_;
    // All ones until the format is found.
    static uint64_t schedSwitchEventId_;
    static uint64_t rawSyscallEnterEventId_;
    static uint64_t rawSyscallExitEventId_;
    // The debug switches, each on when its variable was set at all when the
    // library was loaded: QL_DEBUG_PERF_EVENT_FORMATS,
    // QL_DEBUG_PERF_EVENT_ATTRIBUTES, QL_DEBUG_PERF_TRACE,
    // QL_DEBUG_KEEP_PERF_TRACE_DATA (data files kept after collect, their
    // names logged), QL_DEBUG_PERF_SAMPLE_RECORDS,
    // QL_DEBUG_PERF_SCHED_TRACE_RECORDS, QL_DEBUG_PERF_SYSCALL_TRACE_RECORDS.
    static bool debugEventFormats_;
    static bool debugEventAttributes_;
    static bool debugPerfTrace_;
    static bool debugKeepPerfTraceData_;
    static bool debugSampleRecords_;
    static bool debugSchedTraceRecords_;
    static bool debugSyscallTraceRecords_;
    // How long a stop waits for each child after SIGINT before it kills it,
    // in seconds (perf writes out its file after the signal).
    static double stopWaitLimit_;
    // How long a start waits for its children to record, in seconds: each
    // starts with its events disabled and enables them once it has read the
    // machine's tasks, then says so.
    static double startWaitLimit_;

    // Watches the process manager's child exits. The perf driver is found,
    // loaded and initialised when the recording first starts or the first
    // file that records a tracepoint is read, and the tracepoint discovery
    // runs then too: reading other files never runs perf.
    explicit QLPerfTraceRecorderLinux(const boost::shared_ptr<QLSessionConfig>& config);
    // Stops watching child exits (waiting for a report being delivered) and
    // aborts a recording still running, so no child outlives its recorder.
    // Removes no file.
    ~QLPerfTraceRecorderLinux() override;

    bool getErrorMessage(std::ostream& os, const std::string& errorId) const override;
    bool getWarningMessage(std::ostream& os, const std::string& warningId) const override;
    // False while recording; hands the configuration to the task bookkeeping
    // and the perf driver.
    bool setConfig(const boost::shared_ptr<QLSessionConfig>& config) override;

    // Runs _initPerfTraceEventFormats the first time only, even when it found
    // nothing; a caller on another thread meanwhile waits for it.
    static void _discoverPerfTraceEventFormats();
    // The whole discovery: walks TraceEventsDirectory and picks the three
    // formats, logging what is missing.
    static void _initPerfTraceEventFormats();
    // Adds every file named "format" at or below `directory`, in the order
    // the file system lists them; a file that fails to parse is logged and
    // passed over. Symbolic links are never followed. Throws the file-system
    // library's error when a directory cannot be listed or an entry's status
    // cannot be read.
    static void _recursiveAddPerfTraceEventFormats(const std::filesystem::path& directory);

    // The child-exit observer: a child of this recorder that ends while the
    // recording is active is reaped here and aborts the recording with
    // QLPerfTraceRecorderLinuxErrorPerfExitedUnexpectedly. Other pids are
    // passed over.
    void _handleChildProcessExit(int pid, int status);

    // The children's "record" arguments up to the trigger's (samples) or up
    // to the data file (traces), for a kernel that needs "-f" or takes
    // event filters.
    static std::vector<std::string> _schedTraceArguments(bool forceOverwrite);
    static std::vector<std::string> _syscallTraceArguments(bool forceOverwrite, bool filter, int32_t ownPid);
    static std::vector<std::string> _sampleArguments(bool forceOverwrite);

protected:
    bool _start() override;
    // Stops the children in the order samples, system calls, scheduler.
    bool _stop() override;
    bool _abort() override;
    // Reads the scheduler, system-call and sample files in that order into
    // their stores, with the session's ticks taken from the files' sample
    // times, attaches a data block for each store that holds samples and
    // removes the files (unless kept). True when every file was read.
    bool _collect() override;

    // Reads one perf.data file: the header and attributes checked, the
    // records walked (task bookkeeping kept current), the samples handled
    // in time order. firstTick and lastTick become the smallest non-zero and
    // the largest sample time (0 without times). False, with nothing read,
    // when the file or its header, attributes or sections are unusable;
    // a record walk cut short by truncated data still answers true, after
    // the WARNING, and raises QLSamplerWarningBufferCorrupt.
    bool _collectPerfData(const std::string& path, uint64_t& firstTick, uint64_t& lastTick);
    // One file as it is read (defined with _collectPerfData), and the steps
    // of the read. The file mapped and its header checked: no pipe format,
    // a known magic, the sections.
    struct PerfFile;
    bool _openPerfFile(PerfFile& file);
    // The event attributes by identifier and the file's sample type; false
    // for an attribute out of range, samples that read values, or sample
    // types that their samples cannot tell apart.
    bool _readEventAttributes(PerfFile& file);
    // The debug line of one attribute.
    void _printEventAttribute(uint32_t n, const void* attribute, uint32_t size, uint64_t sampleType,
                              const std::vector<uint64_t>& idList) const;
    // The data section, cut at the end of the file (then truncated); false
    // when it starts past that end or is too large to queue.
    bool _findDataSection(PerfFile& file);
    // The queue sized once from the sample records' headers: growing it
    // record by record copied it over and over and held two copies at once.
    // False for what the reader cannot decode, found before anything is
    // read: compressed records, and samples without the raw data that tells
    // their kind.
    bool _reserveQueue(PerfFile& file, std::vector<QLPerfQueuedSample>& queue);
    // The walk of the records: samples queued, the others read on the way;
    // then the unknown record types, the lost count and a truncation
    // reported.
    void _walkRecords(PerfFile& file, std::vector<QLPerfQueuedSample>& queue);
    // A sample queued with its time, processor, kind and task (the task
    // bookkeeping kept current); one of an event the file does not describe,
    // or without raw data, is left out.
    void _queueSampleRecord(PerfFile& file, const uint8_t* record, uint16_t size, uint64_t offset,
                            std::vector<QLPerfQueuedSample>& queue);
    // Any other record, its `size` bytes at `record`: task names, exits and
    // forks, executable mappings, lost counts, debug lines of the rest.
    void _readSideRecord(PerfFile& file, uint32_t type, uint16_t misc, const uint8_t* record, uint16_t size);
    // The queued samples handled in time order, the file's pages and the
    // queue's given back once no later sample needs them.
    void _handleQueue(PerfFile& file, std::vector<QLPerfQueuedSample>& queue, uint64_t& firstTick, uint64_t& lastTick);
    // Where the fields the collect reads lie in the tracepoint formats in
    // use, worked out for each file once its event attributes are read from
    // those formats (-1 for a field a format lacks). A file that records no
    // tracepoint reads none: its fields stay unknown.
    struct SchedSwitchFields {
        int32_t prevComm = -1, prevPid = -1, prevPrio = -1, prevState = -1;
        int32_t nextComm = -1, nextPid = -1, nextPrio = -1;
    };
    struct SyscallFields {
        int32_t enterId = -1, exitId = -1, exitRet = -1;
    };
    void _findEventFields(bool tracepoints);
    SchedSwitchFields schedSwitchFields_;
    // The task-state bits of sched_switch's prev_state as the running
    // kernel encodes them (read from the tracepoint's print format): those
    // of a sleep, of an exit, of a task still runnable, and the mark of a
    // preempted task.
    struct TaskStateBits {
        int64_t sleep = 0, exit = 0, runnable = 0, preempted = 0;
    };
    TaskStateBits taskStateBits_;
    static TaskStateBits _taskStateBits(const std::string& printFormat);
    // Task states and record types the file being read holds but this
    // reader does not know, each with its count: reported once a file.
    std::map<int64_t, uint64_t> unknownTaskStates_;
    SyscallFields syscallFields_;
    // Names of an event attribute's type and config, for diagnostics.
    const char* _perfEventTypeName(const void* attribute) const;
    const char* _perfEventConfigName(const void* attribute) const;
    // Turns one sample, handed over in time order, into call-stack, thread
    // or system-call tenures. `records` is the mapped data section; the
    // record is read again only for what the walk left in it (its call
    // chain, the scheduler's fields, debug output), each field located by
    // the sample's own sample type.
    void _handleSampleRecord(const QLPerfQueuedSample& sample, const uint8_t* records);
    // One sample as it is handled (defined with _handleSampleRecord), and
    // the steps of the handling. The debug lines of the record.
    struct HandledSample;
    void _printSampleRecord(HandledSample& sample) const;
    // The first part of the call chain (kernel or user) into sampleFrames_,
    // the IP first, and `context` the chain's context mark (0 without a
    // chain); false, with its WARNING, for a context that is not supported.
    bool _readCallChain(HandledSample& sample, uint64_t& context);
    // A call-stack sample on `cpu`: the processor's pending one stored, this
    // one pending until the next (its end tick).
    void _handleCallStackSample(HandledSample& sample, unsigned cpu, QLPerfCpuState& state, uint64_t context);
    // A scheduler switch on `cpu`: the leaving task's run stored as a thread
    // tenure, the coming task's begun.
    void _handleSchedSwitch(HandledSample& sample, unsigned cpu, QLPerfCpuState& state);
    // Why a task left the processor, from the prev_state it left with (an
    // unknown state counted for the file's report).
    QLAbstractThreadTenure::EndReason _endReason(int64_t prevState);
    // A system call's entry opens it on the thread, its exit stores it.
    void _handleSystemCall(HandledSample& sample, unsigned cpu, uint64_t context);
    // Closes the scheduler runs still open and moves the thread and
    // system-call tenures to ticks from the session's start.
    void _finalizeTraceData();
    // Stores the call-stack samples still pending and moves the call-stack
    // tenures to ticks from the session's start.
    void _finalizeSampleData();

    // Each starts one child, true when it runs or is not wanted.
    bool _startSchedulerTracing();
    bool _startSystemCallTracing();
    bool _startSampling();
    // Each sends SIGINT to its child and waits for it (at most
    // stopWaitLimit_, then kills it), then forgets it; always true. A child
    // that exits non-zero, ends by another signal or has to be killed raises
    // QLPerfTraceRecorderLinuxErrorPerfExitedUnexpectedly.
    bool _stopSampling();
    bool _stopSystemCallTracing();
    bool _stopSchedulerTracing();

private:
    struct ChildTexts;
    struct ExitGate;
    class ExitObserver;
    static const ChildTexts sampleTexts_;
    static const ChildTexts syscallTexts_;
    static const ChildTexts schedTexts_;

    // The perf program when it exists and can be run, else empty with an
    // ERROR.
    std::string _usablePerfPath() const;
    // The data file of a child: a fresh private file, whose name is logged
    // when it is to be kept.
    bool _createDataFile(std::string& path, const char* prefix, const char* what) const;
    // The two ends through which the recorder asks a child to enable its
    // events ("enable", written before the child starts) and reads its
    // answer ("ack"); -1 while there is no child.
    struct ChildControl {
        int command = -1;
        int answer = -1;
    };
    // Spawns `perf` with the arguments (its events disabled, the control
    // descriptors and the data path appended) and records the child; false
    // with an ERROR when it could not start. The child's registration runs
    // beside the next spawns; _start waits for it.
    bool _spawnChild(const std::string& perf, std::vector<std::string> arguments, const std::string& dataPath,
                     int32_t& pid, int& handle, ChildControl& control, const ChildTexts& texts);
    bool _stopChild(int32_t& pid, int& handle, ChildControl& control, const ChildTexts& texts);
    // Waits, at most startWaitLimit_, until every child runs has answered
    // that it records; false with an ERROR and an error id otherwise.
    bool _awaitRecording();
    // The frames of the sample being handled (kept to avoid an allocation
    // per sample).
    std::vector<uint64_t> sampleFrames_;
    // The task records the walk found, by the slot a queued sample names
    // (slot n at n - 1), each with its thread's system-call state once one
    // was wanted. Emptied with the task records and with the thread states.
    struct TaskSlot {
        QLPerfTaskInfo* task;
        QLPerfThreadState* thread;
    };
    std::vector<TaskSlot> taskSlots_;
    // The sample types of the file being read, by the index a queued sample
    // names; SampleTypeByIdentifier: found through the identifier.
    static constexpr uint32_t SampleTypeByIdentifier = 0xFF;
    std::vector<uint64_t> queuedSampleTypes_;
    const AttributeMap* attributes_ = nullptr;

    // The slot of a task record, given one now when it has none (0 when
    // the table is full).
    uint32_t _taskSlot(QLPerfTaskInfo* task);
    // The sample type of a queued sample's record; 0 when its identifier
    // names no event of the file.
    uint64_t _sampleTypeOf(const QLPerfQueuedSample& sample, const uint8_t* record) const;
    // The interned context of the task's thread, through the task's cache.
    static const QLContext& _contextOf(QLPerfTaskInfo& task, unsigned cpu, QLContext::ThreadState state);
    // Set by the reader when a record walk was cut short.
    bool dataCorrupt_ = false;

    // Waits for the registrations of the children _spawnChild started.
    void _awaitRegistrations();
    // Forgets a child that has been reaped (or never ran). Child lock held.
    static void _forgetChild(int32_t& pid, int& handle, ChildControl& control);
    // The trigger's "-e" and "-c" arguments; false with an ERROR.
    bool _triggerArguments(std::vector<std::string>& arguments) const;
    // Sets driver to the perf driver and loads and initialises it when it is
    // available (which runs perf and mounts debugfs when none is), once.
    void _startDriver() const;
    mutable std::once_flag driverOnce_;

public:
    // The recording's state, read by the data-file reader and the tests.
    // A pid is -1 while its child does not run or has been waited for.
    // Empty until the driver is started.
    mutable boost::shared_ptr<QLProfileDriverLinuxPerf> driver;
    int32_t schedTracePid;
    std::string schedTraceDataPath;
    uint64_t schedTraceStartTick;
    uint64_t schedTraceEndTick;
    int32_t syscallTracePid;
    std::string syscallTraceDataPath;
    uint64_t syscallTraceStartTick;
    uint64_t syscallTraceEndTick;
    int32_t samplePid;
    std::string sampleDataPath;
    uint64_t sampleStartTick;
    uint64_t sampleEndTick;
    int32_t ownPid;
    std::unique_ptr<QLPerfTaskInfoManager> taskInfoManager;
    std::vector<std::unique_ptr<QLPerfCpuState>> cpuStates;
    std::unique_ptr<ThreadStateMap> threadStates;
    // The mapping records of the files read, for processes that have ended.
    std::unique_ptr<QLPerfProcessMaps> processMaps;
    boost::shared_ptr<QLThreadTenureArchiver> threadTenureArchiver;
    boost::shared_ptr<QLSystemCallTenureArchiver> systemCallTenureArchiver;

private:
    // Guards the pids and process handles below against the exit observer.
    mutable std::mutex childLock;
    // Process handles (pidfd) of the children, -1 when none: signals and
    // waits go through them, so none can reach a process that took a
    // reaped child's pid.
    int schedTraceHandle;
    int syscallTraceHandle;
    int sampleHandle;
    ChildControl schedTraceControl;
    ChildControl syscallTraceControl;
    ChildControl sampleControl;
    boost::shared_ptr<ExitGate> exitGate;
    // Registrations of children in progress (only _start's thread uses it).
    std::vector<std::future<void>> registrations_;

    static std::once_flag discoveryOnce_;
};

}  // namespace Quellora

#endif
