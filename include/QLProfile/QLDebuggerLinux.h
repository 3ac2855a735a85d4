// The debugger of a live Linux process: stops, continues and kills the
// process and its threads with signals, tests whether they still exist,
// attaches threads with ptrace for the span of one operation and reads and
// writes the process's memory through /proc/<tid>/mem. It maps the target's
// addresses to the loaded sections of the files mapped there (and to the
// shared vDSO module) from /proc/<pid>/maps, and unwinds a thread's stack
// with the remote unwinder over ptrace.
#ifndef QLPROFILE_QLDEBUGGERLINUX_H
#define QLPROFILE_QLDEBUGGERLINUX_H

#include "QLProfile/QLProfileExport.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <mutex>
#include <string>
#include <vector>

#include <mutex>
#include "QLCore/QLBoostConfig.h"
#include <boost/unordered_map.hpp>
#include <boost/unordered_set.hpp>

#include "QLProfile/QLDebugger.h"
#include "QLProfile/QLSegment.h"

struct unw_addr_space;
struct unw_proc_info;
struct UPT_info;

namespace Quellora {

class QLCallStack;
class QLMapsLineLinux;
class QLModule;
class QLPtraceTracerLinux;
class QLUnwindTableLinux;
class QLWalkMemoLinux;
struct QLUnwindAccessorsLinux;

class QLPROFILE_EXPORT QLDebuggerLinux : public QLDebugger {
public:
    typedef QLRangeMap<unsigned long, QLSegment> SegmentMap;
    typedef boost::unordered_map<QLModuleId, uint64_t> ModuleStartMap;

    // How long attachThread waits for the attached thread to stop; a thread
    // that has not stopped by then is detached by the library's tracer once
    // its stop arrives. Threads are seized and interrupted, never sent a
    // stop signal: a stop the debugger asked for is never delivered to the
    // target, and none is left pending whenever this program ends.
    static constexpr int ATTACH_STOP_TIMEOUT_MS = 2000;

    // Attaches nothing. The first debugger of the program makes the shared
    // vDSO module. With updateNow the section map is read at once.
    QLDebuggerLinux(QLProcess& process, bool updateNow, bool debug);
    // Closes the memory files and the unwinder's address space; threads
    // left attached by attach() stay so.
    ~QLDebuggerLinux() override;

    bool suspendProcess() override;
    bool resumeProcess() override;
    bool terminateProcess() override;
    // False from the first failed check on, also when the pid now names a
    // newer task than the process's.
    bool isProcessRunning() override;
    bool suspendThread(const QLThreadId& thread) override;
    bool resumeThread(const QLThreadId& thread) override;
    bool terminateThread(const QLThreadId& thread) override;
    // Whether /proc/<pid>/task/<tid>/stat exists.
    bool isThreadRunning(const QLThreadId& thread) override;
    // Attach the thread, copy, detach. Addresses from 2^63 up are read word
    // by word with ptrace; a write there fails. A size of 0 answers false.
    bool readMemory(void* destination, uint64_t address, uint64_t size, const QLThreadId& thread) override;
    bool writeMemory(uint64_t address, const void* source, uint64_t size, const QLThreadId& thread) override;
    // The section map is read first when it is empty.
    boost::shared_ptr<QLSection> sectionForCallFrame(const QLAbstractCallFrame& frame,
                                                     QLRange<unsigned long>& range) override;
    // Start of the module's first executable mapping; 0 when unknown (the
    // id is then entered with 0). The maps are read first when this map is
    // empty.
    uint64_t moduleStartAddress(const QLModuleId& module) override;
    // Stops the thread, walks its stack with the remote unwinder and lets
    // it run again, delivering a signal of its own that came meanwhile; the
    // ptrace work runs on the library's tracer thread.
    bool getThreadCallStack(const QLThreadId& thread, boost::shared_ptr<QLAbstractCallStack>& callStack,
                            uint64_t maxFrames) override;
    // The map stays valid for the debugger's life, also after the maps are
    // read again.
    const SectionMap& sectionMap(bool update) override;
    // The target's executable file mappings, as last read.
    const SegmentMap& segmentMap() const { return maps()->segments; }
    // Whether a walk has met, since this was last asked, code of a file
    // that the maps as last read do not hold: code mapped since, in a way
    // that left the size of the mappings as it was (a loader maps a
    // library's code over a reservation of its whole extent).
    bool takeUnmappedCodeSeen() { return unmappedCodeSeen_.exchange(false, std::memory_order_relaxed); }

    // The module of the vDSO, made from the profiler's own image by the
    // first debugger; null before that or when there is none.
    static const boost::shared_ptr<QLModule>& vdsoModule();
    // The unwinder's ninth accessor: the mapping that holds the address
    // (its start, its file offset and its file's path, NUL-terminated in
    // the buffer); -1 when none is known, the address space has no
    // debugger, or the path and its NUL do not fit in size bytes.
    static int _get_elf_path(unw_addr_space* as, uint64_t address, uint64_t* segmentBase, uint64_t* mapOffset,
                             char* path, uint64_t size);

    // Attaches every running registered thread of the process (after a
    // refresh) as attachThread does, all at once, their stops awaited
    // together; threads that start meanwhile are attached too, until a
    // refresh finds none new. True when one attach succeeded.
    virtual bool attach();
    // detachThread for the same threads; always true.
    virtual bool detach();
    // Seizes the thread with ptrace, interrupts it and waits, at most
    // ATTACH_STOP_TIMEOUT_MS, until it has stopped; true leaves it stopped
    // and traced.
    virtual bool attachThread(const QLThreadId& thread);
    // Lets the thread run on; a signal of its own that stopped it is
    // delivered.
    virtual bool detachThread(const QLThreadId& thread);

    // A thread's stack as it was at one or more sampling passes, named by
    // their numbers, oldest first.
    struct PassStack {
        QLThreadId thread;
        std::vector<uint64_t> passes;
        boost::shared_ptr<QLAbstractCallStack> stack;
    };
    // One sampling pass over the threads, numbered pass (numbers rise from
    // pass to pass), that never waits on the scheduler for long. Each
    // thread not already asked to stop is asked to (one that has not been
    // on a processor since its last walk gives that walk at once); the
    // threads that stop within wait are walked and let go. A thread that has
    // not stopped by then stays asked: it runs no instruction of its own
    // before its stop, so the stack it stops with is its stack at this pass
    // and at every later pass it is still asked at. It is walked once when a
    // later pass finds it stopped, that walk given for each of those passes.
    // A thread still not stopped after ATTACH_STOP_TIMEOUT_MS is let go
    // without a stack once it stops, and passed over until then. True when
    // a stack was given or a thread is still asked to stop or still to be
    // let go (a thread that cannot stop for long, or is kept that long from
    // a processor, has not failed the pass); oldestPending is the oldest
    // pass a thread is still asked to stop for (UINT64_MAX when none), every
    // pass before it being complete. lostThread tells whether a thread asked for, at this pass or
    // an earlier one, was found to have ended or could not be asked.
    bool samplePass(const std::vector<QLThreadId>& threads, uint64_t pass, std::chrono::microseconds wait,
                    uint64_t maxFrames, std::vector<PassStack>& stacks, uint64_t& oldestPending, bool& lostThread);
    // The process executed a program: the threads still asked to stop give
    // no stack for the passes they were asked at so far. They stay asked,
    // and give their stacks for the passes from the next one on; each is
    // asked again, a request made while it executed being lost at times.
    void forgetPendingPasses();
    // Ends the passes: waits at most wait for the threads still asked to
    // stop, gives the stacks of those that stop in time and lets the others
    // go as soon as they stop, without a stack.
    void endPasses(std::chrono::microseconds wait, uint64_t maxFrames, std::vector<PassStack>& stacks);

protected:
    // The descriptor of the process's memory, opened read-write (else
    // read-only) through the thread's memory file on first use and kept for
    // every thread, since they share one address space; -1 when it cannot be
    // opened.
    int _memoryFile(const QLThreadId& thread);
    // For an access that failed through the kept descriptor: when another
    // task opened it (and an exec may have replaced the address space it
    // reads since), the memory file opened again through this thread, kept
    // from now on; else, or when it cannot be opened, -1.
    int _memoryFileAgain(const QLThreadId& thread);
    // The memory file opened through the thread (opened now unless it was
    // before), made the one every thread reads through; -1 when it cannot be
    // opened.
    int _openMemoryFile(const QLThreadId& thread);
    // Word-wise ptrace read; buffer and size must be multiples of 4.
    bool _readMemoryPtrace(void* destination, uint64_t address, uint64_t size, const QLThreadId& thread);
    // Rebuilds the three maps from /proc/<pid>/maps; false when the process
    // has ended (maps unchanged) or the file cannot be read (maps empty).
    bool _updateSectionMap();
    // The threads' stacks with one hand-off to the tracer thread: all are
    // asked to stop at once, and each is walked as soon as it has stopped
    // and let go right after.
    void _getThreadCallStacks(const std::vector<QLThreadId>& threads,
                              std::vector<boost::shared_ptr<QLAbstractCallStack>>& stacks, uint64_t maxFrames) override;
    // Tracer thread only. Seizes every thread first, then waits for the
    // stops, at most ATTACH_STOP_TIMEOUT_MS in all; the answer tells, thread
    // by thread, which are stopped and traced. A thread that has not stopped
    // by then is left to the tracer to let go.
    std::vector<bool> _attachThreads(const std::vector<QLThreadId>& threads);
    // Tracer thread only. Seizes and interrupts every thread, then calls
    // stopped with the index of each as soon as it has stopped (and is the
    // thread asked for), at most ATTACH_STOP_TIMEOUT_MS in all.
    void _seizeAndAwait(const std::vector<QLThreadId>& threads, const std::function<void(std::size_t)>& stopped);
    // Tracer thread only, the task under the thread's id stopped: whether
    // it is the thread asked for (not a newer task given its id).
    bool _stoppedThreadIsSame(const QLThreadId& thread);
    // Tracer thread only: the threads asked to stop by samplePass are
    // awaited until the deadline, and each that stops is walked and let go.
    void _awaitPassStops(std::chrono::steady_clock::time_point deadline, uint64_t maxFrames,
                         std::vector<PassStack>& stacks);
    // Tracer thread only: the stacks of the threads, walked one by one as
    // they stop, each let go right after its walk. With keepStill, a thread
    // that has not been on a processor since its last such walk is not
    // stopped again: its stack is still the one walked then, and is given
    // again.
    void _capture(const std::vector<QLThreadId>& threads, std::vector<std::unique_ptr<QLCallStack>>& walked,
                  uint64_t maxFrames, bool keepStill);
    // Tracer thread only, thread attached: its stack, or null when no frame
    // was found.
    QLCallStack* _walkAttached(const QLThreadId& thread, uint64_t maxFrames);
    // Appends the thread's frames to callStack, innermost first; true when
    // there was at least one. Runs on the tracer thread, thread attached.
    bool _unwindCallStack(const QLThreadId& thread, QLCallStack* callStack, UPT_info* context, uint64_t maxFrames);
    static void _initVDSOModule();
    // The [vdso] mapping of this process, from its own maps; false when it
    // has none.
    static bool _findOwnVdsoMapping(uint64_t& start, uint64_t& length);

private:
    // The three views of the target's address space, read together from
    // one reading of its map file, and where its vDSO lies. Built aside and
    // published whole; never changed once published, so readers need no
    // lock.
    struct Maps {
        SectionMap sections;
        ModuleStartMap moduleStarts{11};
        SegmentMap segments;
        QLRange<unsigned long> vdso;
    };

    // The maps as last published (empty ones before the first reading).
    std::shared_ptr<const Maps> maps() const;
    // The same maps without taking a share of them, for the look-ups asked
    // once per frame: published maps live as long as the debugger (current
    // or retired), so a reference stays good without the shared pointer's
    // lock and count.
    const Maps& publishedMaps() const { return *published_.load(std::memory_order_acquire); }
    // Reads the map file into a new set of maps; false, with the entry
    // logged, when it cannot be read.
    bool readMaps(Maps& maps);
    // The module of the file a map line maps, read from the mapping itself;
    // null when the file cannot be opened or is not ELF.
    boost::shared_ptr<QLModule> mappedModule(int pid, const QLMapsLineLinux& line, const std::string& path,
                                             QLArchitecture architecture);
    int taskOf(const QLThreadId& thread) const;
    // The signal (0 tests) to the process, only while its pid still names
    // the process's task; never to a pid at or below 0.
    bool signalProcess(int signal);
    // The same for one of its threads.
    static bool signalThread(const QLThreadId& thread, int signal);
    // The open file of the mapping, checked against its map line.
    // The procedure look-up given to the unwinder: the file's own
    // .eh_frame_hdr found through the segment map, else the library's.
    static int findProcInfo(unw_addr_space* as, unsigned long ip, unw_proc_info* info, int needUnwindInfo, void* arg);
    boost::shared_ptr<QLUnwindTableLinux> unwindTable(const std::string& path, uint64_t address);
    void dropUnwindCaches();

    // Held for the whole of a maps update and while a memory file is
    // opened. Lock order: the identity lock, then lock_, then the module
    // registry and interning locks taken inside; unwindTablesLock_ is taken
    // alone or inside lock_.
    std::recursive_mutex lock_;
    // Swapped with std::atomic_load/std::atomic_store only.
    std::shared_ptr<const Maps> maps_;
    // Every set of maps published before the current one, kept so that a
    // map handed out by reference stays valid.
    std::vector<std::shared_ptr<const Maps>> retiredMaps_;
    // The object maps_ holds, stored after it.
    std::atomic<const Maps*> published_;
    std::unique_ptr<QLUnwindAccessorsLinux> accessors_;
    unw_addr_space* addressSpace_;
    // Each file's unwind table (null when it has none), until the maps are
    // read again.
    std::mutex unwindTablesLock_;
    boost::unordered_map<std::string, boost::shared_ptr<QLUnwindTableLinux>> unwindTables_;
    // The addresses the unwinder's own look-up found no procedure for since
    // the maps last changed, and the pages (numbered in kPageBytes) of those
    // the maps placed in no file; under unwindTablesLock_. `mapped`: the
    // maps place the address in a file.
    static constexpr std::size_t kMostNoProcInfo = 4096;
    static constexpr uint64_t kPageBytes = 4096;
    boost::unordered_set<uint64_t> noProcInfo_;
    boost::unordered_set<uint64_t> noFilePages_;
    bool hasNoProcInfo(uint64_t ip, bool mapped);
    std::atomic<bool> unmappedCodeSeen_{false};
    void noteNoProcInfo(uint64_t ip, bool mapped);
    // Raised whenever the unwind caches go; the tracer thread then drops
    // the walks it kept.
    std::atomic<unsigned> unwindGeneration_{0};
    // Tracer thread only: each thread's last walk, by tid, kept while the
    // generation stays memoGeneration_, and the stack a walk compares.
    unsigned memoGeneration_ = 0;
    boost::unordered_map<int, std::shared_ptr<QLWalkMemoLinux>> walkMemos_;
    std::vector<unsigned char> memoScratch_;

    static boost::shared_ptr<QLModule> vdsoModule_;
    // The unwind table of the vDSO image, read from the profiler's own copy
    // with the module; null when it has none.
    static std::shared_ptr<const QLUnwindTableLinux> vdsoUnwindTable_;
    // Set at load when QL_TRACE_UNWIND exists, whatever its value.
    static const bool traceUnwind_;
    std::atomic<bool> running_;
    // Memory files opened so far, by the thread they were opened through
    // (each kept open until the debugger goes, since a walk may be reading
    // through one), and the one every thread reads through.
    boost::unordered_map<QLThreadId, int> memoryFiles_;
    int memoryFile_ = -1;
    QLThreadId memoryFileThread_;
    // Tracer thread only, by tid: the thread last found stopped under it,
    // its schedstat file, opened then and kept open (a file of /proc opened
    // for a task reads only while that task lives, so a read through it
    // tells that the task still is that thread), and its last walk taken by
    // _capture with keepStill beside the scheduling counters read from that
    // file while it was stopped for the walk. The counters change whenever
    // the thread is next put on a processor; until then it has run
    // nothing, and the walk still holds.
    static constexpr std::size_t kMostTaskFiles = 1024;
    static constexpr std::size_t kCountersSize = 96;
    struct TaskFile {
        QLThreadId thread;
        int schedstatFile = -1;
        // The still walk; none while countersSize is 0.
        std::size_t countersSize = 0;
        char counters[kCountersSize];
        uint64_t maxFrames = 0;
        std::vector<uint64_t> frames;
    };
    boost::unordered_map<int, TaskFile> taskFiles_;
    void _closeTaskFile(int tid);
    // Tracer thread only: whether the thread has not run since its kept
    // walk; if so, a copy of that walk. The tracer is the one looked up by
    // the caller for the whole pass.
    QLCallStack* _stillWalk(QLPtraceTracerLinux& tracer, const QLThreadId& thread, uint64_t maxFrames);
    // Tracer thread only, thread stopped and walked: keeps the walk (or
    // forgets the thread's when there is none); keptWalk tells whether it
    // was kept, for the detach to have the tracer read the counters of a
    // thread it leaves asleep in the call it was stopped in. False when no
    // file is kept for the thread or the task it was opened for has ended
    // (the file is closed then): the stopped task is then not known to be
    // the thread.
    bool _keepStillWalk(const QLThreadId& thread, uint64_t maxFrames, const QLCallStack* walked, bool& keptWalk);
    // Tracer thread only: the kept walks are dropped whenever
    // stillGeneration_ moves (the maps changed, or memory was written).
    void _checkStillGeneration();
    unsigned stillWalksGeneration_ = 0;
    std::atomic<unsigned> stillGeneration_{0};

    // Tracer thread only, by tid: the threads samplePass asked to stop that
    // have not stopped yet, the passes they were asked at and when they
    // were first asked.
    struct PendingStop {
        QLThreadId thread;
        std::vector<uint64_t> passes;
        std::chrono::steady_clock::time_point asked;
    };
    boost::unordered_map<int, PendingStop> pendingStops_;
    // Tracer thread only: set when a thread asked to stop was found to have
    // ended or to be another task.
    bool lostThread_ = false;
};

}  // namespace Quellora

#endif
