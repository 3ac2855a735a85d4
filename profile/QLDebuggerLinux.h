// The debugger of a live Linux process: stops, continues and kills the
// process and its threads with signals, tests whether they still exist,
// attaches threads with ptrace for the span of one operation and reads and
// writes the process's memory through /proc/<tid>/mem.
#ifndef QLPROFILE_QLDEBUGGERLINUX_H
#define QLPROFILE_QLDEBUGGERLINUX_H

#include "QLProfile/QLProfileExport.h"

#include <atomic>
#include <cstdint>

#include <boost/thread/recursive_mutex.hpp>
#include <boost/unordered_map.hpp>

#include "QLDebugger.h"

namespace Quellora {

class QLPROFILE_EXPORT QLDebuggerLinux : public QLDebugger {
public:
    // How long attachThread waits for the attached thread to stop; a thread
    // that has not stopped by then is detached by the library's tracer once
    // its stop arrives.
    static constexpr int ATTACH_STOP_TIMEOUT_MS = 2000;

    // Attaches nothing. With updateNow the section map is read at once.
    QLDebuggerLinux(QLProcess& process, bool updateNow, bool debug);
    // Closes the memory files; threads left attached by attach() stay so.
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
    // The address-space map is not read yet: no section, no module start
    // address and no call stack are found.
    boost::shared_ptr<QLSection> sectionForCallFrame(const QLAbstractCallFrame& frame,
                                                     QLRange<unsigned long>& range) override;
    uint64_t moduleStartAddress(const QLModuleId& module) override;
    bool getThreadCallStack(const QLThreadId& thread, boost::shared_ptr<QLAbstractCallStack>& callStack,
                            uint64_t maxFrames) override;
    const SectionMap& sectionMap(bool update) override;

    // attachThread for every running registered thread of the process
    // (after a refresh); true when one attach succeeded.
    virtual bool attach();
    // detachThread for the same threads; always true.
    virtual bool detach();
    // Attaches with ptrace and waits, at most ATTACH_STOP_TIMEOUT_MS, until
    // the thread has stopped; true leaves it stopped and traced.
    virtual bool attachThread(const QLThreadId& thread);
    virtual bool detachThread(const QLThreadId& thread);

protected:
    // The descriptor of the thread's memory file, opened read-write (else
    // read-only) on first use and kept; -1 when it cannot be opened.
    int _memoryFile(const QLThreadId& thread);
    // Word-wise ptrace read; buffer and size must be multiples of 4.
    bool _readMemoryPtrace(void* destination, uint64_t address, uint64_t size, const QLThreadId& thread);

private:
    int taskOf(const QLThreadId& thread) const;

    boost::recursive_mutex lock_;
    SectionMap sectionMap_;
    std::atomic<bool> running_;
    boost::unordered_map<QLThreadId, int> memoryFiles_;
};

}  // namespace Quellora

#endif
