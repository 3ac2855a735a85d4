#include "QLDebuggerLinux.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "QLCore/Internal/QLMappedFile.h"
#include "QLCore/QLLogging.h"
#include "QLCore/QLPlatform.h"
#include "QLProcess.h"
#include "QLPtraceTracerLinux.h"
#include "QLTaskIdentityLinux.h"
#include "QLThread.h"

namespace Quellora {

namespace {

const uint64_t kHighestSeekable = 0x7FFFFFFFFFFFFFFFull;

int tkill(int tid, int signal) {
    return static_cast<int>(syscall(SYS_tkill, tid, signal));
}

}  // namespace

QLDebuggerLinux::QLDebuggerLinux(QLProcess& process, bool /*updateNow*/, bool debug)
    : QLDebugger(process, debug), running_(true), memoryFiles_(11) {}

QLDebuggerLinux::~QLDebuggerLinux() {
    for (const auto& entry : memoryFiles_) close(entry.second);
}

int QLDebuggerLinux::taskOf(const QLThreadId& thread) const {
    return thread.isValid() ? static_cast<int>(thread.nativeIdentifier()) : processId().nativeIdentifier();
}

bool QLDebuggerLinux::suspendProcess() {
    return kill(processId().nativeIdentifier(), SIGSTOP) == 0;
}

bool QLDebuggerLinux::resumeProcess() {
    return kill(processId().nativeIdentifier(), SIGCONT) == 0;
}

bool QLDebuggerLinux::terminateProcess() {
    return kill(processId().nativeIdentifier(), SIGKILL) == 0;
}

bool QLDebuggerLinux::isProcessRunning() {
    if (!running_.load()) return false;
    // A pid that now names a newer task counts as the end of this one.
    const bool running =
        kill(processId().nativeIdentifier(), 0) == 0 && QLTaskIdentityLinux::isSameProcess(processId());
    if (!running) running_.store(false);
    return running;
}

bool QLDebuggerLinux::suspendThread(const QLThreadId& thread) {
    return tkill(static_cast<int>(thread.nativeIdentifier()), SIGSTOP) == 0;
}

bool QLDebuggerLinux::resumeThread(const QLThreadId& thread) {
    return tkill(static_cast<int>(thread.nativeIdentifier()), SIGCONT) == 0;
}

bool QLDebuggerLinux::terminateThread(const QLThreadId& thread) {
    return tkill(static_cast<int>(thread.nativeIdentifier()), SIGKILL) == 0;
}

bool QLDebuggerLinux::isThreadRunning(const QLThreadId& thread) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%u/task/%u/stat", static_cast<unsigned>(processId().nativeIdentifier()),
             static_cast<unsigned>(thread.nativeIdentifier()));
    return FileExists(path);
}

bool QLDebuggerLinux::attachThread(const QLThreadId& thread) {
    const int tid = static_cast<int>(thread.nativeIdentifier());
    QLPtraceTracerLinux& tracer = QLPtraceTracerLinux::instance();
    bool attached = false;
    tracer.run([&]() {
        if (tracer.isAwaitingStop(tid)) {
            if (debug_) QL_LOG_WARNING("failed to attach to " << tid << " - " << strerror(EBUSY));
            return;
        }
        if (ptrace(PTRACE_ATTACH, tid, nullptr, nullptr) != 0) {
            if (debug_) QL_LOG_WARNING("failed to attach to " << tid << " - " << strerror(errno));
            return;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ATTACH_STOP_TIMEOUT_MS);
        std::chrono::microseconds pause(50);
        for (;;) {
            int signal = 0;
            switch (QLPtraceTracerLinux::nextEvent(tid, signal)) {
                case QLPtraceTracerLinux::FAILED:
                    if (debug_) QL_LOG_WARNING("waitpid failed for task " << tid << " - " << strerror(errno));
                    return;
                case QLPtraceTracerLinux::ENDED:
                    if (debug_) QL_LOG_WARNING("process " << tid << " exited");
                    return;
                case QLPtraceTracerLinux::STOPPED:
                    if (signal == SIGSTOP) {
                        // Stopped tasks cannot end and give their pid away:
                        // it still names the thread asked for, or a newer one.
                        if (QLTaskIdentityLinux::isSameThread(thread)) {
                            attached = true;
                        } else {
                            if (debug_) QL_LOG_WARNING("task " << tid << " is not thread " << thread);
                            ptrace(PTRACE_DETACH, tid, nullptr, nullptr);
                        }
                        return;
                    }
                    if (debug_) QL_LOG_WARNING("passing along signal " << signal << " to thread " << tid);
                    ptrace(PTRACE_CONT, tid, reinterpret_cast<void*>(1), reinterpret_cast<void*>(static_cast<long>(signal)));
                    continue;
                case QLPtraceTracerLinux::NONE: break;
            }
            if (std::chrono::steady_clock::now() >= deadline) {
                // The stop is queued and will come (a vfork parent stops once
                // its child has gone); the tracer detaches the thread then.
                if (debug_) QL_LOG_WARNING("thread " << tid << " did not stop within " << ATTACH_STOP_TIMEOUT_MS << " ms");
                tracer.detachWhenStopped(tid);
                return;
            }
            std::this_thread::sleep_for(pause);
            if (pause < std::chrono::milliseconds(2)) pause *= 2;
        }
    });
    return attached;
}

bool QLDebuggerLinux::detachThread(const QLThreadId& thread) {
    const int tid = static_cast<int>(thread.nativeIdentifier());
    int result = 0;
    int error = 0;
    QLPtraceTracerLinux::instance().run([&]() {
        result = static_cast<int>(ptrace(PTRACE_DETACH, tid, nullptr, nullptr));
        error = errno;
    });
    if (result == 0) return true;
    if (debug_) QL_LOG_WARNING("failed to detach from " << tid << " - " << strerror(error));
    return false;
}

bool QLDebuggerLinux::attach() {
    // A pid given to a newer task has nothing of this process to attach.
    if (!QLTaskIdentityLinux::isSameProcess(processId())) return false;
    QLThread::ThreadIdSet threads;
    QLThread::getThreadIdsForProcess(threads, processId(), true, true, false);
    bool any = false;
    for (const QLThreadId& thread : threads)
        if (attachThread(thread)) any = true;
    return any;
}

bool QLDebuggerLinux::detach() {
    QLThread::ThreadIdSet threads;
    QLThread::getThreadIdsForProcess(threads, processId(), true, true, false);
    for (const QLThreadId& thread : threads) detachThread(thread);
    return true;
}

int QLDebuggerLinux::_memoryFile(const QLThreadId& thread) {
    boost::recursive_mutex::scoped_lock guard(lock_);
    const auto found = memoryFiles_.find(thread);
    if (found != memoryFiles_.end()) return found->second;
    char path[64];
    snprintf(path, sizeof path, "/proc/%u/mem", static_cast<unsigned>(taskOf(thread)));
    int fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd >= 0) memoryFiles_.emplace(thread, fd);
    return fd;
}

bool QLDebuggerLinux::_readMemoryPtrace(void* destination, uint64_t address, uint64_t size,
                                        const QLThreadId& thread) {
    if (reinterpret_cast<uintptr_t>(destination) % 4 != 0 || size % 4 != 0) return false;
    const int task = taskOf(thread);
    unsigned char* const bytes = static_cast<unsigned char*>(destination);
    uint64_t failedAt = 0;
    int error = 0;
    bool ok = true;
    QLPtraceTracerLinux::instance().run([&]() {
        for (uint64_t i = 0; i < size; i += 4) {
            errno = 0;
            const long word = ptrace(PTRACE_PEEKDATA, task, reinterpret_cast<void*>(address + i), nullptr);
            const uint32_t low = static_cast<uint32_t>(word);
            if (low == 0xFFFFFFFFu && errno != 0) {
                failedAt = address + i;
                error = errno;
                ok = false;
                return;
            }
            memcpy(bytes + i, &low, 4);
        }
    });
    if (!ok)
        QL_LOG_ERROR("failed to PTRACE_PEEKDATA at address 0x" << std::hex << failedAt << std::dec << " in "
                                                                << processId() << ": " << strerror(error));
    return ok;
}

bool QLDebuggerLinux::readMemory(void* destination, uint64_t address, uint64_t size, const QLThreadId& thread) {
    if (!attachThread(thread)) return false;
    bool result = false;
    const int fd = _memoryFile(thread);
    if (fd < 0) {
        QL_LOG_ERROR("no access to memory of process " << processId());
    } else if (address > kHighestSeekable) {
        // The file's offsets are signed: these addresses are peeked.
        result = _readMemoryPtrace(destination, address, size, thread);
    } else if (size > 0) {
        result = QLMappedFile::readAt(fd, destination, std::size_t(size), address) == size;
    }
    detachThread(thread);
    return result;
}

bool QLDebuggerLinux::writeMemory(uint64_t address, const void* source, uint64_t size, const QLThreadId& thread) {
    if (!attachThread(thread)) return false;
    bool result = false;
    const int fd = _memoryFile(thread);
    if (fd < 0) {
        QL_LOG_ERROR("no access to memory of process " << processId());
    } else if (address > kHighestSeekable) {
        QL_LOG_ERROR("failed to seek to memory address 0x" << std::hex << address << std::dec << " in "
                                                           << processId() << ": " << strerror(EINVAL));
    } else if (size > 0) {
        const unsigned char* bytes = static_cast<const unsigned char*>(source);
        uint64_t done = 0;
        while (done < size) {
            const ssize_t put = pwrite(fd, bytes + done, size - done, static_cast<off_t>(address + done));
            if (put < 0 && errno == EINTR) continue;
            if (put <= 0) break;
            done += static_cast<uint64_t>(put);
        }
        result = done == size;
    }
    detachThread(thread);
    return result;
}

boost::shared_ptr<QLSection> QLDebuggerLinux::sectionForCallFrame(const QLAbstractCallFrame& /*frame*/,
                                                                  QLRange<unsigned long>& range) {
    range = QLRange<unsigned long>(0, 0);
    return boost::shared_ptr<QLSection>();
}

uint64_t QLDebuggerLinux::moduleStartAddress(const QLModuleId& /*module*/) {
    return 0;
}

bool QLDebuggerLinux::getThreadCallStack(const QLThreadId& /*thread*/,
                                         boost::shared_ptr<QLAbstractCallStack>& /*callStack*/,
                                         uint64_t /*maxFrames*/) {
    return false;
}

const QLDebugger::SectionMap& QLDebuggerLinux::sectionMap(bool /*update*/) {
    return sectionMap_;
}

}  // namespace Quellora
