#include "QLProfile/QLDebuggerLinux.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <elf.h>
#include <sys/auxv.h>
#include <sys/ptrace.h>
#include <sys/user.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <charconv>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <thread>

#include <boost/thread/once.hpp>
#include <boost/unordered_set.hpp>
#include <libunwind-ptrace.h>
#include <libunwind.h>

#include "QLSymbol/Elf/QLElfHeader.h"
#include "QLSymbol/Elf/QLModuleElf.h"
#include "QLProfile/QLCallStack.h"
#include "QLCore/Internal/QLFileDescriptor.h"
#include "QLCore/QLDataExtractor.h"
#include "QLCore/Internal/QLMappedFile.h"
#include "QLCore/Internal/QLMappedPathLinux.h"
#include "QLCore/Internal/QLProcFileReader.h"
#include "QLCore/QLEffectiveUser.h"
#include "QLCore/QLFileId.h"
#include "QLCore/QLLogging.h"
#include "QLCore/QLPlatform.h"
#include "QLCore/QLSystemId.h"
#include "QLCore/QLTaskInfoLinux.h"
#include "QLMapsLineLinux.h"
#include "QLSymbol/QLModule.h"
#include "QLProfile/QLProcess.h"
#include "QLPtraceTracerLinux.h"
#include "QLSchedStatLinux.h"
#include "QLTaskIdentityLinux.h"
#include "QLProfile/QLThread.h"
#include "QLUnwindAccessorsLinux.h"
#include "QLUnwindAddressSpacesLinux.h"
#include "QLUnwindLibraryLinux.h"
#include "QLUnwindTableLinux.h"
#include "QLWalkMemoLinux.h"

namespace Quellora {

namespace {

const uint64_t kHighestSeekable = 0x7FFFFFFFFFFFFFFFull;

boost::once_flag vdsoOnce = BOOST_ONCE_INIT;

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

bool startsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

// Why a thread asked to stop gave no stop: it ended, or the wait for it
// failed (errno as the wait left it).
void LogLostStop(int tid, QLPtraceTracerLinux::Event event) {
    if (event == QLPtraceTracerLinux::ENDED)
        QL_LOG_WARNING("process " << tid << " exited");
    else
        QL_LOG_WARNING("waitpid failed for task " << tid << " - " << strerror(errno));
}

std::string hexText(uint64_t value) {
    std::ostringstream text;
    text << std::hex << value;
    return text.str();
}

// The device field of a map line, "major:minor" in hexadecimal.
bool parseDevice(std::string_view text, dev_t& device) {
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0 || colon + 1 >= text.size()) return false;
    unsigned long major = 0;
    unsigned long minor = 0;
    const char* end = text.data() + text.size();
    std::from_chars_result r = std::from_chars(text.data(), text.data() + colon, major, 16);
    if (r.ec != std::errc() || r.ptr != text.data() + colon) return false;
    r = std::from_chars(text.data() + colon + 1, end, minor, 16);
    if (r.ec != std::errc() || r.ptr != end) return false;
    device = makedev(major, minor);
    return true;
}

// Whether the open file is the one the map line names.
bool sameFile(const struct stat& info, const QLMapsLineLinux& line) {
    dev_t device = 0;
    return parseDevice(line.device, device) && info.st_dev == device && info.st_ino == line.inode;
}

// What an attempt to open a mapped file found.
enum OpenResult { OPENED, NOT_REGULAR, UNREADABLE };

// Opens the object a map line maps. As root it is the process's own
// mapping (/proc/<pid>/map_files), whatever its path names now; otherwise
// the path, taken only when it is still the file of the line.
OpenResult openMapped(int pid, const QLMapsLineLinux& line, const std::string& path, bool mapFiles,
                      QLFileDescriptor& file, uint32_t& mode) {
    mode = 0;
    if (mapFiles) {
        char name[96];
        snprintf(name, sizeof name, "/proc/%d/map_files/%llx-%llx", pid, static_cast<unsigned long long>(line.start),
                 static_cast<unsigned long long>(line.end));
        file = QLFileDescriptor::open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY);
    } else {
        file = QLFileDescriptor::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY);
    }
    if (!file.isOpen()) return UNREADABLE;
    struct stat info;
    if (fstat(file.get(), &info) != 0) {
        file.reset();
        return UNREADABLE;
    }
    mode = info.st_mode;
    if (!S_ISREG(info.st_mode)) {
        file.reset();
        return NOT_REGULAR;
    }
    if (!sameFile(info, line)) {
        file.reset();
        return UNREADABLE;
    }
    return OPENED;
}

bool isElfDescriptor(int fd) {
    unsigned char bytes[QLElfHeader::HEADER_SIZE];
    const std::size_t got = QLMappedFile::readAt(fd, bytes, sizeof bytes, 0);
    return QLElfHeader::isElf(bytes, got, 0);
}

// The target's memory as one walk of a stack reads it: the unwinder asks for
// one word at a time, often the same word again, so whole blocks are read
// through the thread's memory file and kept for the walk. A word the blocks
// cannot give (a block the file will not read, a word across two blocks, an
// address the file cannot seek to) is left to the unwinder's ptrace read.
// A walk that may take up a kept one reads the stack it will need in one
// read first (see readStack). Made on the tracer thread for one walk, while
// the thread is stopped, and the thread's running walk until it goes.
class WalkMemory;
thread_local WalkMemory* activeWalk = nullptr;
// At most this much stack is kept and compared for one thread.
const uint64_t kMostKeptStack = 64 * 1024;

// The room for the stack a walk reads ahead, and for the blocks a walk
// reads, kept between walks so that it is reused rather than taken and given
// back (and its pages touched anew) for every walk; only the tracer's walks
// use them, one at a time, whichever thread is the tracer's (one hands over
// to the next now and then). Taken uninitialised: a walk uses only the bytes
// it has read into them.
std::unique_ptr<unsigned char[]> stackRoom;
std::unique_ptr<unsigned char[]> blockRoom;

class WalkMemory {
public:
    // The registers of the stopped task are read here, at once; the
    // unwinder asks for them one by one.
    WalkMemory(int fd, int task) : fd_(fd) {
        if (!blockRoom) blockRoom.reset(new unsigned char[kBlocks * kBlockSize]);
        data_ = blockRoom.get();
        registersRead_ = ptrace(PTRACE_GETREGS, task, nullptr, &registers_) == 0;
        activeWalk = this;
    }
    ~WalkMemory() { activeWalk = nullptr; }
    WalkMemory(const WalkMemory&) = delete;
    WalkMemory& operator=(const WalkMemory&) = delete;

    // The word at the address; false when it must be read otherwise.
    bool read(uint64_t address, unw_word_t& value) {
        if (const unsigned char* const stack = stackBytes(address, sizeof value)) {
            std::memcpy(&value, stack, sizeof value);
            return true;
        }
        const uint64_t offset = address % kBlockSize;
        if (fd_ < 0 || offset > kBlockSize - sizeof value) return false;
        const uint64_t start = address - offset;
        if (start > kHighestSeekable - kBlockSize) return false;
        const unsigned char* const block = find(start);
        if (!block) return false;
        std::memcpy(&value, block + offset, sizeof value);
        return true;
    }

    // The stack pointer the walk starts from; 0 when the registers could
    // not be read.
    uint64_t stackPointer() const { return registersRead_ ? registers_.rsp : 0; }
    int fd() const { return fd_; }

    // Reads the stack from the start of the block the stack pointer is in
    // up to end, in one read: the words the first steps read there, the
    // stack a kept walk is compared with and the stack kept for the next
    // walk then all come from this one copy, taken while the thread is
    // stopped, instead of from reads of their own. As much as could be
    // read is kept.
    void readStack(uint64_t end) {
        stackSize_ = 0;
        const uint64_t sp = stackPointer();
        if (fd_ < 0 || sp == 0) return;
        const uint64_t start = sp - sp % kBlockSize;
        if (end <= start || start > kHighestSeekable) return;
        const uint64_t size = std::min(end - start, kStackRoom);
        if (!stackRoom) stackRoom.reset(new unsigned char[kStackRoom]);
        stackSize_ = QLMappedFile::readAt(fd_, stackRoom.get(), size, start);
        stackStart_ = start;
    }
    // The bytes at address from the stack read ahead; null when it does not
    // hold all size of them.
    const unsigned char* stackBytes(uint64_t address, uint64_t size) const {
        if (address < stackStart_ || size > stackSize_ || address - stackStart_ > stackSize_ - size) return nullptr;
        return stackRoom.get() + (address - stackStart_);
    }
    // The bytes at address, from the stack read ahead or else read now;
    // null when they cannot be read. Those read now are kept in scratch.
    const unsigned char* bytes(uint64_t address, uint64_t size, std::vector<unsigned char>& scratch) const {
        if (const unsigned char* const stack = stackBytes(address, size)) return stack;
        scratch.resize(size);
        if (QLMappedFile::readAt(fd_, scratch.data(), size, address) != size) return nullptr;
        return scratch.data();
    }

    // From here on the stack reads of each step are noted: reads within
    // the window around the starting stack pointer are the stack's; a step
    // that looked up unwind information also reads the tables of files,
    // which stay as they are while the maps do.
    void watchStack() {
        const uint64_t sp = stackPointer();
        windowLow_ = sp > kBelowStack ? sp - kBelowStack : 0;
        windowHigh_ = sp < UINT64_MAX - kStackWindow ? sp + kStackWindow : UINT64_MAX;
    }
    void beginStep() {
        stepping_ = true;
        lookedUp_ = false;
        step_ = QLWalkMemoLinux::Reads();
    }
    QLWalkMemoLinux::Reads endStep() {
        stepping_ = false;
        return step_;
    }
    // While the unwinder's look-up of a procedure runs, its reads are of
    // unwind tables.
    void lookingUp(bool on) {
        inLookUp_ = on;
        if (on) lookedUp_ = true;
    }
    void noteRead(uint64_t address, bool ok) {
        if (!stepping_) return;
        if (!ok) step_.unsure = true;
        if (inLookUp_) return;
        if (address >= windowLow_ && address < windowHigh_) {
            if (address < step_.low) step_.low = address;
            if (address > step_.high) step_.high = address;
        } else if (!lookedUp_) {
            step_.unsure = true;
        }
    }

    // The value of one of the general registers, as the unwinder numbers
    // them; false for any other or when they could not be read.
    bool registerValue(unw_regnum_t number, unw_word_t& value) const {
        if (!registersRead_) return false;
        const user_regs_struct& r = registers_;
        switch (number) {
            case UNW_X86_64_RAX: value = r.rax; return true;
            case UNW_X86_64_RDX: value = r.rdx; return true;
            case UNW_X86_64_RCX: value = r.rcx; return true;
            case UNW_X86_64_RBX: value = r.rbx; return true;
            case UNW_X86_64_RSI: value = r.rsi; return true;
            case UNW_X86_64_RDI: value = r.rdi; return true;
            case UNW_X86_64_RBP: value = r.rbp; return true;
            case UNW_X86_64_RSP: value = r.rsp; return true;
            case UNW_X86_64_R8: value = r.r8; return true;
            case UNW_X86_64_R9: value = r.r9; return true;
            case UNW_X86_64_R10: value = r.r10; return true;
            case UNW_X86_64_R11: value = r.r11; return true;
            case UNW_X86_64_R12: value = r.r12; return true;
            case UNW_X86_64_R13: value = r.r13; return true;
            case UNW_X86_64_R14: value = r.r14; return true;
            case UNW_X86_64_R15: value = r.r15; return true;
            case UNW_X86_64_RIP: value = r.rip; return true;
            default: return false;
        }
    }

private:
    static constexpr uint64_t kBlockSize = 4096;
    static constexpr int kBlocks = 16;
    static constexpr uint64_t kStackRoom = kMostKeptStack + kBlockSize;
    static constexpr uint64_t kBelowStack = 65536;
    static constexpr uint64_t kStackWindow = 8 << 20;

    // The block at start, read on first use (the oldest one making room);
    // null when it cannot be read whole.
    const unsigned char* find(uint64_t start) {
        for (int i = 0; i < used_; ++i)
            if (starts_[i] == start) return readable_[i] ? blockAt(i) : nullptr;
        const int slot = used_ < kBlocks ? used_++ : static_cast<int>(next_++ % kBlocks);
        starts_[slot] = start;
        readable_[slot] = QLMappedFile::readAt(fd_, blockAt(slot), kBlockSize, start) == kBlockSize;
        return readable_[slot] ? blockAt(slot) : nullptr;
    }
    unsigned char* blockAt(int slot) const {
        return data_ + static_cast<std::size_t>(slot) * static_cast<std::size_t>(kBlockSize);
    }

    const int fd_;
    // The stack read ahead: stackSize_ bytes from stackStart_, in stackRoom.
    uint64_t stackSize_ = 0;
    uint64_t stackStart_ = 0;
    bool stepping_ = false;
    bool inLookUp_ = false;
    bool lookedUp_ = false;
    uint64_t windowLow_ = 0;
    uint64_t windowHigh_ = 0;
    QLWalkMemoLinux::Reads step_;
    bool registersRead_ = false;
    user_regs_struct registers_;
    int used_ = 0;
    unsigned next_ = 0;
    uint64_t starts_[kBlocks] = {};
    bool readable_[kBlocks] = {};
    // kBlocks blocks of kBlockSize bytes, in blockRoom.
    unsigned char* data_ = nullptr;
};

// The unwinder's memory accessor: reads through the running walk's blocks,
// everything else (writes, words the blocks cannot give) through ptrace.
int accessMemory(unw_addr_space* as, unw_word_t address, unw_word_t* value, int write, void* arg) {
    if (write || !activeWalk) return _UPT_access_mem(as, address, value, write, arg);
    const int result = activeWalk->read(address, *value) ? 0 : _UPT_access_mem(as, address, value, write, arg);
    activeWalk->noteRead(address, result == 0);
    return result;
}

// The frame the cursor is at, with what a walk from it depends on.
QLWalkMemoLinux::Frame frameAt(unw_cursor_t& cursor, uint64_t ip, uint64_t sp) {
    static const unw_regnum_t kept[QLWalkMemoLinux::kRegisters] = {UNW_X86_64_RBX, UNW_X86_64_RBP, UNW_X86_64_R12,
                                                                   UNW_X86_64_R13, UNW_X86_64_R14, UNW_X86_64_R15};
    QLWalkMemoLinux::Frame frame;
    frame.ip = ip;
    frame.sp = sp;
    frame.registersRead = true;
    for (int i = 0; i < QLWalkMemoLinux::kRegisters; ++i) {
        unw_word_t value = 0;
        if (unw_get_reg(&cursor, kept[i], &value) < 0) frame.registersRead = false;
        frame.registers[i] = value;
    }
    frame.signal = unw_is_signal_frame(&cursor) > 0;
    return frame;
}

// Walks of at most this many threads are kept.
const std::size_t kMostKeptWalks = 1024;

// Whether the walk, at the frame it has just reached, would go on through
// the kept walk's frames. The stack compared comes from the walk's copy, or
// is read into the scratch when the copy does not hold it.
bool resumesKeptWalk(const QLWalkMemoLinux& kept, const QLWalkMemoLinux& walk, const WalkMemory& memory,
                     std::vector<unsigned char>& scratch) {
    // Never the innermost frame: the unwinder takes its instruction
    // pointer as it is and every other's as a return address.
    const std::size_t at = walk.frames.size() - 1;
    if (at == 0 || at >= kept.frames.size() || !kept.ended || kept.ips.size() >= walk.maxFrames) return false;
    const QLWalkMemoLinux::Frame& now = walk.frames[at];
    const QLWalkMemoLinux::Frame& then = kept.frames[at];
    if (now.ip != then.ip || now.sp != then.sp || !now.registersRead || !then.registersRead ||
        std::memcmp(now.registers, then.registers, sizeof now.registers) != 0)
        return false;
    // A signal frame inside changes how the frames outside it are looked up.
    for (std::size_t i = 0; i < at; ++i)
        if (walk.frames[i].signal || kept.frames[i].signal) return false;
    const QLWalkMemoLinux::Reads& reads = kept.outward[at];
    if (reads.unsure) return false;
    if (reads.empty()) return true;
    const uint64_t size = reads.high - reads.low + sizeof(unw_word_t);
    if (reads.low < kept.bytesStart || reads.low - kept.bytesStart + size > kept.bytes.size()) return false;
    const unsigned char* const stack = memory.bytes(reads.low, size, scratch);
    return stack && std::memcmp(stack, kept.bytes.data() + (reads.low - kept.bytesStart), size) == 0;
}

// Completes the memo of a walk: its steps' reads (those from resumedAt
// outwards the kept walk's when it resumed one) and the stack they read.
void finishWalk(QLWalkMemoLinux& memo, const std::vector<QLWalkMemoLinux::Reads>& steps,
                const QLWalkMemoLinux* resumedFrom, std::size_t resumedAt, bool ended, const WalkMemory& memory) {
    const std::size_t frames = memo.ips.size();
    memo.ended = resumedFrom ? resumedFrom->ended : ended;
    memo.outward.assign(frames, QLWalkMemoLinux::Reads());
    std::size_t stepped = std::min(steps.size(), frames);
    if (resumedFrom) {
        for (std::size_t i = resumedAt; i < frames; ++i) memo.outward[i] = resumedFrom->outward[i];
        stepped = std::min(stepped, resumedAt);
    }
    for (std::size_t i = stepped; i-- > 0;) {
        memo.outward[i] = steps[i];
        if (i + 1 < frames) memo.outward[i].add(memo.outward[i + 1]);
    }
    // The stack a later walk compares, read while the thread is still
    // stopped.
    if (frames > 1 && !memo.outward[1].unsure && !memo.outward[1].empty()) {
        const QLWalkMemoLinux::Reads& reads = memo.outward[1];
        const uint64_t size = reads.high - reads.low + sizeof(unw_word_t);
        if (size <= kMostKeptStack) {
            memo.bytesStart = reads.low;
            if (const unsigned char* const stack = memory.stackBytes(reads.low, size)) {
                memo.bytes.assign(stack, stack + size);
            } else {
                memo.bytes.resize(size);
                if (QLMappedFile::readAt(memory.fd(), memo.bytes.data(), size, reads.low) != size) memo.bytes.clear();
            }
        }
    }
}

// The unwinder's register accessor: reads from the walk's copy of the
// registers, everything else through ptrace.
int accessRegister(unw_addr_space* as, unw_regnum_t number, unw_word_t* value, int write, void* arg) {
    if (!write && activeWalk && activeWalk->registerValue(number, *value)) return 0;
    return _UPT_access_reg(as, number, value, write, arg);
}

}  // namespace

boost::shared_ptr<QLModule> QLDebuggerLinux::vdsoModule_;
std::shared_ptr<const QLUnwindTableLinux> QLDebuggerLinux::vdsoUnwindTable_;
const bool QLDebuggerLinux::traceUnwind_ = std::getenv("QL_TRACE_UNWIND") != nullptr;

QLDebuggerLinux::QLDebuggerLinux(QLProcess& process, bool updateNow, bool debug)
    : QLDebugger(process, debug),
      maps_(new Maps()),
      published_(maps_.get()),
      addressSpace_(nullptr),
      running_(true),
      memoryFiles_(11) {
    boost::call_once(vdsoOnce, &QLDebuggerLinux::_initVDSOModule);
    if (updateNow) _updateSectionMap();
    accessors_.reset(new QLUnwindAccessorsLinux());
    accessors_->accessors = _UPT_accessors;
    accessors_->accessors.find_proc_info = &QLDebuggerLinux::findProcInfo;
    accessors_->accessors.access_mem = &accessMemory;
    accessors_->accessors.access_reg = &accessRegister;
    accessors_->get_elf_path = &QLDebuggerLinux::_get_elf_path;
}

QLDebuggerLinux::~QLDebuggerLinux() {
    if (addressSpace_) {
        QLUnwindAddressSpacesLinux::setAuxData(addressSpace_, nullptr);
        unw_destroy_addr_space(addressSpace_);
    }
    for (const auto& entry : memoryFiles_) close(entry.second);
    for (const auto& entry : taskFiles_) close(entry.second.schedstatFile);
    // Threads still asked to stop for a pass are let go once they stop.
    if (!pendingStops_.empty()) {
        QLPtraceTracerLinux& tracer = QLPtraceTracerLinux::instance();
        tracer.run([&]() {
            for (const auto& entry : pendingStops_) tracer.detachWhenStopped(entry.first);
        });
    }
}

int QLDebuggerLinux::taskOf(const QLThreadId& thread) const {
    return thread.isValid() ? static_cast<int>(thread.nativeIdentifier()) : processId().nativeIdentifier();
}

bool QLDebuggerLinux::suspendProcess() { return signalProcess(SIGSTOP); }

bool QLDebuggerLinux::resumeProcess() { return signalProcess(SIGCONT); }

bool QLDebuggerLinux::terminateProcess() { return signalProcess(SIGKILL); }

bool QLDebuggerLinux::isProcessRunning() {
    if (!running_.load()) return false;
    // A pid that now names a newer task counts as the end of this one; a
    // process this program may not signal still runs.
    errno = 0;
    bool running = signalProcess(0);
    if (!running && errno == EPERM) running = QLTaskIdentityLinux::isSameProcess(processId());
    if (!running) running_.store(false);
    return running;
}

bool QLDebuggerLinux::signalProcess(int signal) {
    // Pid 0 and the negative pids name process groups (the caller's own for
    // 0), never this process.
    const int pid = processId().nativeIdentifier();
    if (pid <= 0) return false;
    // A process descriptor holds on to the task while its start time is
    // checked, so the signal cannot reach a newer task that took the pid.
    const QLFileDescriptor handle(static_cast<int>(syscall(SYS_pidfd_open, pid, 0)));
    if (!QLTaskIdentityLinux::isSameProcess(processId())) return false;
    if (handle.isOpen()) return syscall(SYS_pidfd_send_signal, handle.get(), signal, nullptr, 0) == 0;
    return kill(pid, signal) == 0;
}

bool QLDebuggerLinux::signalThread(const QLThreadId& thread, int signal) {
    const int pid = thread.asProcessId().nativeIdentifier();
    const int tid = static_cast<int>(thread.nativeIdentifier());
    if (pid <= 0 || tid <= 0 || !QLTaskIdentityLinux::isSameThread(thread)) return false;
    // Bound to the thread's own process, so a reused tid elsewhere is never
    // hit.
    return static_cast<int>(syscall(SYS_tgkill, pid, tid, signal)) == 0;
}

bool QLDebuggerLinux::suspendThread(const QLThreadId& thread) { return signalThread(thread, SIGSTOP); }

bool QLDebuggerLinux::resumeThread(const QLThreadId& thread) { return signalThread(thread, SIGCONT); }

bool QLDebuggerLinux::terminateThread(const QLThreadId& thread) { return signalThread(thread, SIGKILL); }

bool QLDebuggerLinux::isThreadRunning(const QLThreadId& thread) {
    char path[64];
    snprintf(path, sizeof path, "/proc/%u/task/%u/stat", static_cast<unsigned>(processId().nativeIdentifier()),
             static_cast<unsigned>(thread.nativeIdentifier()));
    return FileExists(path);
}

std::vector<bool> QLDebuggerLinux::_attachThreads(const std::vector<QLThreadId>& threads) {
    std::vector<bool> attached(threads.size(), false);
    _seizeAndAwait(threads, [&](std::size_t i) { attached[i] = true; });
    return attached;
}

void QLDebuggerLinux::_seizeAndAwait(const std::vector<QLThreadId>& threads,
                                     const std::function<void(std::size_t)>& stopped) {
    QLPtraceTracerLinux& tracer = QLPtraceTracerLinux::instance();
    // Every request goes out before the first wait, so the threads stop side
    // by side rather than one after the other.
    std::vector<std::size_t> pending;
    std::vector<int> tids;
    pending.reserve(threads.size());
    tids.reserve(threads.size());
    for (std::size_t i = 0; i < threads.size(); ++i) {
        const int tid = static_cast<int>(threads[i].nativeIdentifier());
        if (tid <= 0) continue;
        if (tracer.isAwaitingStop(tid)) {
            if (debug_) QL_LOG_WARNING("failed to attach to " << tid << " - " << strerror(EBUSY));
            continue;
        }
        if (!tracer.seize(tid)) {
            if (debug_) QL_LOG_WARNING("failed to attach to " << tid << " - " << strerror(errno));
            continue;
        }
        pending.push_back(i);
        tids.push_back(tid);
    }
    // No sleeping between looks: the wait blocks until one of the threads
    // stops. A thread that cannot stop within the bound (a vfork parent
    // until its child goes) is let go by the tracer once its stop comes.
    const QLPtraceTracerLinux::Deadline deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(ATTACH_STOP_TIMEOUT_MS);
    bool lostOne = false;
    while (!tids.empty()) {
        QLPtraceTracerLinux::Event event = QLPtraceTracerLinux::NONE;
        const int at = tracer.awaitAnyStop(tids, deadline, event);
        if (at < 0) {
            for (const int tid : tids) {
                if (debug_)
                    QL_LOG_WARNING("thread " << tid << " did not stop within " << ATTACH_STOP_TIMEOUT_MS << " ms");
                tracer.detachWhenStopped(tid);
            }
            break;
        }
        const std::size_t i = pending[static_cast<std::size_t>(at)];
        const int tid = tids[static_cast<std::size_t>(at)];
        pending.erase(pending.begin() + at);
        tids.erase(tids.begin() + at);
        const QLThreadId& thread = threads[i];
        switch (event) {
            case QLPtraceTracerLinux::STOPPED:
                // Stopped tasks cannot end and give their id away: it still
                // names the thread asked for, or a newer one.
                if (_stoppedThreadIsSame(thread)) {
                    stopped(i);
                } else {
                    if (debug_) QL_LOG_WARNING("task " << tid << " is not thread " << thread);
                    tracer.detach(tid);
                }
                break;
            case QLPtraceTracerLinux::ENDED:
            default:
                if (debug_) LogLostStop(tid, event);
                lostOne = true;
                break;
        }
    }
    // A thread that executed a program meanwhile goes on under its
    // process's id, still seized.
    if (lostOne) tracer.releaseIfTraced(processId().nativeIdentifier());
    // Threads let go on their way back into a system call are there before
    // this ends (see QLPtraceTracerLinux::detach).
    tracer.settleRestarts(std::chrono::steady_clock::now() + std::chrono::milliseconds(ATTACH_STOP_TIMEOUT_MS));
}

bool QLDebuggerLinux::_stoppedThreadIsSame(const QLThreadId& thread) {
    const int tid = static_cast<int>(thread.nativeIdentifier());
    // A file of /proc opened for a task reads only while that task lives,
    // whatever task takes its id afterwards; and a task holds its id for
    // life. So a read through the file opened when the thread was last
    // found to be the one asked for tells that it still is.
    const auto kept = taskFiles_.find(tid);
    if (kept != taskFiles_.end()) {
        char byte = 0;
        if (kept->second.thread == thread && pread(kept->second.schedstatFile, &byte, 1, 0) == 1) return true;
        _closeTaskFile(tid);
    }
    // Opened before the check: the task holding the id then is the one
    // checked, or one that ended before the check and fails it.
    char path[64];
    snprintf(path, sizeof path, "/proc/%d/task/%d/schedstat", processId().nativeIdentifier(), tid);
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (!QLTaskIdentityLinux::isSameThread(thread)) {
        if (fd >= 0) close(fd);
        return false;
    }
    if (fd >= 0) {
        // Threads come and go: the files of gone ones go now and then.
        if (taskFiles_.size() >= kMostTaskFiles) {
            for (const auto& entry : taskFiles_) close(entry.second.schedstatFile);
            taskFiles_.clear();
        }
        TaskFile& file = taskFiles_[tid];
        file.thread = thread;
        file.schedstatFile = fd;
    }
    return true;
}

void QLDebuggerLinux::_closeTaskFile(int tid) {
    const auto found = taskFiles_.find(tid);
    if (found == taskFiles_.end()) return;
    close(found->second.schedstatFile);
    taskFiles_.erase(found);
}

bool QLDebuggerLinux::attachThread(const QLThreadId& thread) {
    bool attached = false;
    QLPtraceTracerLinux::instance().run([&]() { attached = _attachThreads(std::vector<QLThreadId>(1, thread))[0]; });
    return attached;
}

bool QLDebuggerLinux::detachThread(const QLThreadId& thread) {
    const int tid = static_cast<int>(thread.nativeIdentifier());
    bool detached = false;
    int error = 0;
    QLPtraceTracerLinux::instance().run([&]() {
        QLPtraceTracerLinux& tracer = QLPtraceTracerLinux::instance();
        detached = tracer.detach(tid);
        error = errno;
        tracer.settleRestarts(std::chrono::steady_clock::now() + std::chrono::milliseconds(ATTACH_STOP_TIMEOUT_MS));
    });
    if (detached) return true;
    if (debug_) QL_LOG_WARNING("failed to detach from " << tid << " - " << strerror(error));
    return false;
}

bool QLDebuggerLinux::attach() {
    // A pid given to a newer task has nothing of this process to attach.
    if (!QLTaskIdentityLinux::isSameProcess(processId())) return false;
    // A thread started by one not yet stopped shows in the next reading of
    // the thread list; once every thread is stopped no new one can start.
    // The rounds are bounded should threads keep starting anyway.
    const int kRounds = 64;
    QLThread::ThreadIdSet tried;
    bool any = false;
    for (int round = 0; round < kRounds; ++round) {
        QLThread::ThreadIdSet threads;
        QLThread::getThreadIdsForProcess(threads, processId(), true, true, false);
        std::vector<QLThreadId> fresh;
        for (const QLThreadId& thread : threads)
            if (tried.insert(thread).second) fresh.push_back(thread);
        if (fresh.empty()) break;
        std::vector<bool> attached;
        QLPtraceTracerLinux::instance().run([&]() { attached = _attachThreads(fresh); });
        for (const bool one : attached)
            if (one) any = true;
    }
    return any;
}

bool QLDebuggerLinux::detach() {
    QLThread::ThreadIdSet threads;
    QLThread::getThreadIdsForProcess(threads, processId(), true, true, false);
    for (const QLThreadId& thread : threads) detachThread(thread);
    return true;
}

int QLDebuggerLinux::_memoryFile(const QLThreadId& thread) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (memoryFile_ >= 0) return memoryFile_;
    return _openMemoryFile(thread);
}

int QLDebuggerLinux::_memoryFileAgain(const QLThreadId& thread) {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (memoryFile_ >= 0 && memoryFileThread_ == thread) return -1;
    return _openMemoryFile(thread);
}

int QLDebuggerLinux::_openMemoryFile(const QLThreadId& thread) {
    // The file reads the address space its task had when it was opened, for
    // as long as any task uses it: every thread of the process reads
    // through it.
    int fd;
    const auto found = memoryFiles_.find(thread);
    if (found != memoryFiles_.end()) {
        fd = found->second;
    } else {
        char path[64];
        snprintf(path, sizeof path, "/proc/%u/mem", static_cast<unsigned>(taskOf(thread)));
        fd = open(path, O_RDWR | O_CLOEXEC);
        if (fd < 0) fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) return fd;
        memoryFiles_.emplace(thread, fd);
    }
    memoryFile_ = fd;
    memoryFileThread_ = thread;
    return fd;
}

bool QLDebuggerLinux::_readMemoryPtrace(void* destination, uint64_t address, uint64_t size, const QLThreadId& thread) {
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
        if (!result) {
            const int again = _memoryFileAgain(thread);
            result = again >= 0 && QLMappedFile::readAt(again, destination, std::size_t(size), address) == size;
        }
    }
    detachThread(thread);
    return result;
}

bool QLDebuggerLinux::writeMemory(uint64_t address, const void* source, uint64_t size, const QLThreadId& thread) {
    // A write may change the stack of a thread that does not run meanwhile.
    ++stillGeneration_;
    if (!attachThread(thread)) return false;
    bool result = false;
    const int fd = _memoryFile(thread);
    if (fd < 0) {
        QL_LOG_ERROR("no access to memory of process " << processId());
    } else if (address > kHighestSeekable) {
        QL_LOG_ERROR("failed to seek to memory address 0x" << std::hex << address << std::dec << " in " << processId()
                                                           << ": " << strerror(EINVAL));
    } else if (size > 0) {
        const unsigned char* bytes = static_cast<const unsigned char*>(source);
        const auto write = [&](int through) {
            uint64_t done = 0;
            while (done < size) {
                const ssize_t put = pwrite(through, bytes + done, size - done, static_cast<off_t>(address + done));
                if (put < 0 && errno == EINTR) continue;
                if (put <= 0) break;
                done += static_cast<uint64_t>(put);
            }
            return done == size;
        };
        result = write(fd);
        if (!result) {
            const int again = _memoryFileAgain(thread);
            result = again >= 0 && write(again);
        }
    }
    detachThread(thread);
    return result;
}

const boost::shared_ptr<QLModule>& QLDebuggerLinux::vdsoModule() { return vdsoModule_; }

std::shared_ptr<const QLDebuggerLinux::Maps> QLDebuggerLinux::maps() const { return std::atomic_load(&maps_); }

boost::shared_ptr<QLSection> QLDebuggerLinux::sectionForCallFrame(const QLAbstractCallFrame& frame,
                                                                  QLRange<unsigned long>& range) {
    const Maps* current = &publishedMaps();
    // An ended process's maps are never read again: its frames outside them,
    // asked again and again, go without a second look.
    if (current->sections.isEmpty() && running_.load()) {
        _updateSectionMap();
        current = &publishedMaps();
    }
    QLRange<unsigned long> found(0, 0);
    const boost::shared_ptr<QLSection>& section =
        current->sections.valueAndRangeForLocation(static_cast<unsigned long>(frame.address()), found, true);
    if (!section) {
        range = QLRange<unsigned long>(0, 0);
        return boost::shared_ptr<QLSection>();
    }
    range = found;
    return section;
}

uint64_t QLDebuggerLinux::moduleStartAddress(const QLModuleId& module) {
    std::shared_ptr<const Maps> current = maps();
    if (current->moduleStarts.empty() && running_.load()) {
        _updateSectionMap();
        current = maps();
    }
    // A look-up only: the published maps never change.
    const ModuleStartMap::const_iterator found = current->moduleStarts.find(module);
    return found == current->moduleStarts.end() ? 0 : found->second;
}

const QLDebugger::SectionMap& QLDebuggerLinux::sectionMap(bool update) {
    if (update || maps()->sections.isEmpty()) _updateSectionMap();
    return maps()->sections;
}

void QLDebuggerLinux::dropUnwindCaches() {
    std::lock_guard<std::mutex> guard(unwindTablesLock_);
    unwindTables_.clear();
    noProcInfo_.clear();
    noFilePages_.clear();
    // What the unwinder cached of the old files' procedures goes too: a
    // file loaded at a reused address must not be unwound with them.
    if (addressSpace_) unw_flush_cache(addressSpace_, 0, 0);
    // The walks kept read the old files' tables.
    ++unwindGeneration_;
    ++stillGeneration_;
}

namespace {

// Two sets of maps with the same entries.
template <class Map>
bool sameEntries(const Map& a, const Map& b) {
    typename Map::const_iterator i = a.begin();
    typename Map::const_iterator j = b.begin();
    for (; i != a.end() && j != b.end(); ++i, ++j)
        if (!(i.range() == j.range()) || !(i.value() == j.value())) return false;
    return i == a.end() && j == b.end();
}

// The whole file, read through the descriptor: the kernel writes a maps
// line as long as its path needs.
bool readWhole(const char* path, std::string& text) {
    const QLFileDescriptor file = QLFileDescriptor::open(path, O_RDONLY);
    if (!file.isOpen()) return false;
    text.clear();
    char buffer[65536];
    for (;;) {
        std::size_t got = 0;
        const bool ok = readFully(file.get(), buffer, sizeof buffer, got);
        text.append(buffer, got);
        if (!ok) return false;
        if (got < sizeof buffer) return true;
    }
}

// The modification time of the open file, as a file id orders it.
boost::posix_time::ptime modifiedTime(int fd) {
    struct stat info;
    if (fstat(fd, &info) != 0) return LocalMachineBootTime();
    return boost::posix_time::from_time_t(info.st_mtime);
}

}  // namespace

bool QLDebuggerLinux::_updateSectionMap() {
    // A process seen to end stays ended: its frames ask again and again, and
    // need neither the identity switch nor the lock to learn that.
    if (!running_.load()) return false;
    QLEffectiveUser root(0, 0);
    std::lock_guard<std::recursive_mutex> guard(lock_);
    const bool wasRunning = running_.load();
    // Also false when the pid now names a newer task than the process's.
    if (!isProcessRunning()) {
        if (wasRunning) QL_LOG_DEBUG(processId() << " not running - unable to update section map");
        return false;
    }
    std::shared_ptr<Maps> fresh(new Maps());
    const bool read = readMaps(*fresh);
    // Built aside and published whole: a reader holds either the old maps
    // or the new ones, never a map being filled.
    fresh->sections.buildLookupIndex();
    const std::shared_ptr<const Maps> old = maps();
    if (sameEntries(old->sections, fresh->sections) && sameEntries(old->segments, fresh->segments) &&
        old->moduleStarts == fresh->moduleStarts && old->vdso == fresh->vdso)
        return read;
    dropUnwindCaches();
    retiredMaps_.push_back(old);
    const Maps* const publishing = fresh.get();
    std::atomic_store(&maps_, std::shared_ptr<const Maps>(std::move(fresh)));
    published_.store(publishing, std::memory_order_release);
    return read;
}

bool QLDebuggerLinux::readMaps(Maps& maps) {
    const int pid = processId().nativeIdentifier();
    const std::string mapPath = "/proc/" + std::to_string(pid) + "/maps";
    if (!FileExists(mapPath)) {
        QL_LOG_ERROR("non-existant module map " << mapPath);
        return false;
    }
    std::string content;
    if (!readWhole(mapPath.c_str(), content)) {
        QL_LOG_ERROR("failed to open module map " << mapPath);
        return false;
    }
    boost::unordered_set<std::string> seen(11);
    const QLArchitecture architecture = process().architecture();
    for (std::size_t from = 0; from < content.size();) {
        std::size_t to = content.find('\n', from);
        if (to == std::string::npos) to = content.size();
        const std::string_view text(content.data() + from, to - from);
        from = to + 1;
        QLMapsLineLinux line;
        if (!line.parse(text)) continue;
        if (!line.executable()) {
            if (debug_)
                QL_LOG_DEBUG("skipping non-executable module (vm_flags=" << line.permissions << "): " << line.line);
            continue;
        }
        if (line.start >= line.end) {
            if (debug_)
                QL_LOG_DEBUG("skipping module with invalid address range 0x"
                             << hexText(line.start) << "..0x" << hexText(line.end) << " from " << line.line);
            continue;
        }
        boost::shared_ptr<QLModule> module;
        std::string path;
        bool deleted = false;
        if (line.name == "[vdso]") {
            if (!vdsoModule_) {
                QL_LOG_WARNING("found vdso entry in " << mapPath << " but null module");
                continue;
            }
            const QLArchitecture vdsoArchitecture = vdsoModule_->moduleId().architecture();
            if (architecture != 0 && architecture != vdsoArchitecture) {
                QL_LOG_WARNING("unable to add vdso module to " << processId() << " due to architecture mismatch ("
                                                               << vdsoArchitecture << " != " << architecture);
                continue;
            }
            if (!seen.insert("[vdso]").second) continue;
            // Registered again should the module registry have been flushed
            // since the module was made, so that its frames find it.
            module = QLModule::registerOrGetModule(vdsoModule_);
            maps.vdso = QLRange<unsigned long>(line.start, line.end - line.start);
        } else {
            // Files only: the kernel writes every file's path from its root.
            if (line.name.empty() || line.name.front() != '/') {
                if (debug_ && !contains(line.line, "anon_inode:"))
                    QL_LOG_DEBUG("skipping module without valid path: " << line.line);
                continue;
            }
            path = QLMappedPathLinux::decodeMapsPath(line.name);
            if (startsWith(path, "/dev/") || startsWith(path, "/SYSV00000000")) continue;
            // The mark of a removed file is the kernel's last word on the
            // line; a live file may bear it in its own name.
            if (QLMappedPathLinux::hasDeletedSuffix(path)) {
                struct stat named;
                if (stat(path.c_str(), &named) != 0 || !sameFile(named, line)) {
                    deleted = true;
                    path.erase(path.size() - QLMappedPathLinux::kDeletedSuffix.size());
                }
            }
            QLMappedPathLinux::cutPrelinkSuffix(path);

            maps.segments.setValueForRange(QLSegment(line.offset, path),
                                           QLRange<unsigned long>(line.start, line.end - line.start));
            if (!seen.insert(path).second) continue;
            module = mappedModule(pid, line, path, architecture);
        }
        if (!module) {
            if (!deleted) QL_LOG_WARNING("failed to find " << path << " module from " << mapPath);
            continue;
        }
        maps.moduleStarts[module->moduleId()] = line.start;
        // The file's own address of the mapping's first byte: the base
        // segment's address moved by where in the file the mapping begins.
        const uint64_t mappedAddress =
            uint64_t(module->baseAddress()) - uint64_t(module->baseFileOffset()) + line.offset;
        const uint64_t bias = line.start - mappedAddress;
        for (const boost::shared_ptr<QLSection>& section : module->sections()) {
            if (!section || !(section->attributes() & QLSection::ATTRIBUTE_ALLOCATED)) continue;
            const QLRange<unsigned long>& range = section->addressRange();
            if (range.length() == 0) continue;
            maps.sections.setValueForRange(section, QLRange<unsigned long>(range.location() + bias, range.length()));
        }
    }
    return true;
}

boost::shared_ptr<QLModule> QLDebuggerLinux::mappedModule(int pid, const QLMapsLineLinux& line, const std::string& path,
                                                          QLArchitecture architecture) {
    boost::shared_ptr<QLModule> module;
    for (int attempt = 0; !module && attempt < 2; ++attempt) {
        // First the mapping itself as root, then the path as the user the
        // profiler was started by.
        std::unique_ptr<QLEffectiveUser> user;
        if (attempt == 1)
            user.reset(new QLEffectiveUser(QLEffectiveUser::ORIGINAL_RUID, QLEffectiveUser::ORIGINAL_RGID));
        QLFileDescriptor file;
        uint32_t mode = 0;
        const OpenResult opened = openMapped(pid, line, path, attempt == 0, file, mode);
        if (opened == NOT_REGULAR) {
            if (debug_) QL_LOG_DEBUG("skipping non-regular file " << path << " mode:" << std::oct << mode << std::dec);
            continue;
        }
        if (opened != OPENED) continue;
        // The id names the file the process mapped: its path and its own
        // modification time, so a file put at the path since then (a
        // package upgrade) is another module, and a removed one still has
        // its own.
        const QLModuleId& id = QLModuleId::uniqueModuleId(
            QLFileId::uniqueFileId(QLSystemId::currentSystemId(), path, modifiedTime(file.get())), architecture);
        module = QLModule::moduleWithId(id);
        if (module) break;
        if (!isElfDescriptor(file.get())) {
            if (debug_) QL_LOG_DEBUG("skipping non-ELF file " << path << " in " << processId());
            return module;
        }
        // Read from the mapped file's own descriptor, never from what the
        // path names now; registered in one step, since another debugger may
        // have made the same module meanwhile.
        module = QLModule::registerOrGetModule(
            boost::shared_ptr<QLModule>(new QLModuleElf(id, file.get(), path, 0, std::string())));
    }
    return module;
}

namespace {

// The extent of the vDSO image the kernel mapped into this process, from
// its own ELF header: the mapping holds the whole image (program and section
// headers last), padded to whole pages. False when no image is found there.
bool ownVdsoImage(uint64_t& start, uint64_t& length) {
    start = getauxval(AT_SYSINFO_EHDR);
    if (start == 0) return false;
    const long page = sysconf(_SC_PAGESIZE);
    if (page <= 0) return false;
    // The first page is mapped whole: the header and the program headers
    // are read from it alone.
    QLDataExtractor image(reinterpret_cast<const void*>(static_cast<uintptr_t>(start)), static_cast<std::size_t>(page));
    if (image.getBytes(SELFMAG) != std::string_view(ELFMAG, SELFMAG) || image.getU8() != ELFCLASS64 ||
        image.getU8() != ELFDATA2LSB)
        return false;
    image.seek(offsetof(Elf64_Ehdr, e_phoff));
    const uint64_t programHeaders = image.getU64();
    const uint64_t sectionHeaders = image.getU64();
    image.seek(offsetof(Elf64_Ehdr, e_phentsize));
    const uint16_t programHeaderSize = image.getU16();
    const uint16_t programHeaderCount = image.getU16();
    const uint16_t sectionHeaderSize = image.getU16();
    const uint16_t sectionHeaderCount = image.getU16();
    if (!image.ok() || programHeaderSize != sizeof(Elf64_Phdr)) return false;
    // The image ends with the last of its headers' tables and segments.
    uint64_t end = std::max<uint64_t>(sectionHeaders + uint64_t(sectionHeaderCount) * sectionHeaderSize,
                                      programHeaders + uint64_t(programHeaderCount) * programHeaderSize);
    for (unsigned i = 0; i < programHeaderCount; ++i) {
        image.seek(programHeaders + i * uint64_t(programHeaderSize) + offsetof(Elf64_Phdr, p_offset));
        const uint64_t offset = image.getU64();
        image.seek(programHeaders + i * uint64_t(programHeaderSize) + offsetof(Elf64_Phdr, p_filesz));
        const uint64_t size = image.getU64();
        if (!image.ok()) return false;
        end = std::max<uint64_t>(end, offset + size);
    }
    const uint64_t pageSize = static_cast<uint64_t>(page);
    if (end == 0 || end > (uint64_t(1) << 30)) return false;
    length = (end + pageSize - 1) / pageSize * pageSize;
    return true;
}

// The architecture of this program's own code, which its vDSO is of.
QLArchitecture ownArchitecture() {
#if defined(__x86_64__) && !defined(__ILP32__)
    return QLArchitectureX86_64;
#else
    return QLTaskInfoLinux(getpid()).architecture();
#endif
}

}  // namespace

void QLDebuggerLinux::_initVDSOModule() {
    uint64_t start = 0;
    uint64_t length = 0;
    if (!ownVdsoImage(start, length) && !_findOwnVdsoMapping(start, length)) return;
    QL_LOG_DEBUG("local vdso mapped at 0x" << hexText(start) << "..0x" << hexText(start + length));
    const QLModuleId& id = QLModuleId::uniqueModuleId(QLFileId::uniqueFileId("vdso"), ownArchitecture());
    vdsoModule_.reset(new QLModuleElf(id, reinterpret_cast<const void*>(static_cast<uintptr_t>(start)),
                                      static_cast<unsigned long>(length), "vdso"));
    QLModule::registerOrGetModule(vdsoModule_);
    // Every target of this kernel and architecture maps the same image,
    // so its unwind table serves all of them.
    std::shared_ptr<QLUnwindTableLinux> table(new QLUnwindTableLinux());
    if (table->parse(reinterpret_cast<const void*>(static_cast<uintptr_t>(start)), static_cast<std::size_t>(length)))
        vdsoUnwindTable_ = table;
}

bool QLDebuggerLinux::_findOwnVdsoMapping(uint64_t& start, uint64_t& length) {
    const std::string mapPath = "/proc/self/maps";
    if (!FileExists(mapPath)) {
        QL_LOG_ERROR("non-existant module map " << mapPath);
        return false;
    }
    QLProcFileReader reader(mapPath.c_str());
    if (!reader.isOpen()) {
        QL_LOG_ERROR("failed to open module map " << mapPath);
        return false;
    }
    std::string_view text;
    while (reader.nextLine(text)) {
        QLMapsLineLinux line;
        if (!line.parse(text) || !contains(line.line, "[vdso]")) continue;
        if (!line.executable()) {
            QL_LOG_DEBUG("skipping non-executable vdso section (vm_flags=" << line.permissions << "): " << line.line);
            continue;
        }
        if (line.start >= line.end) {
            QL_LOG_DEBUG("skipping vdso section with invalid address range 0x"
                         << hexText(line.start) << "..0x" << hexText(line.end) << " from " << line.line);
            continue;
        }
        start = line.start;
        length = line.end - line.start;
        return true;
    }
    return false;
}

// ---- stack unwinding ----

int QLDebuggerLinux::_get_elf_path(unw_addr_space* as, uint64_t address, uint64_t* segmentBase, uint64_t* mapOffset,
                                   char* path, uint64_t size) {
    QLDebuggerLinux* const debugger = static_cast<QLDebuggerLinux*>(QLUnwindAddressSpacesLinux::auxData(as));
    if (!debugger) return -1;
    std::shared_ptr<const Maps> maps = debugger->maps();
    if (maps->segments.isEmpty()) {
        debugger->_updateSectionMap();
        maps = debugger->maps();
    }
    QLRange<unsigned long> range(0, 0);
    const QLSegment& segment =
        maps->segments.valueAndRangeForLocation(static_cast<unsigned long>(address), range, true);
    if (range.length() == 0) return -1;
    // A path that does not fit whole with its NUL is no answer.
    if (!path || segment.path().size() >= size) return -1;
    *segmentBase = range.location();
    *mapOffset = segment.offset();
    std::memcpy(path, segment.path().c_str(), segment.path().size() + 1);
    return 0;
}

boost::shared_ptr<QLUnwindTableLinux> QLDebuggerLinux::unwindTable(const std::string& path, uint64_t address) {
    std::lock_guard<std::mutex> guard(unwindTablesLock_);
    const auto found = unwindTables_.find(path);
    if (found != unwindTables_.end()) return found->second;
    boost::shared_ptr<QLUnwindTableLinux> table;
    // The bytes come from the target's own mapping, not from what the path
    // names now.
    const QLRange<unsigned long> range = maps()->segments.rangeForLocation(static_cast<unsigned long>(address), true);
    if (range.length() != 0) {
        char name[96];
        snprintf(name, sizeof name, "/proc/%d/map_files/%llx-%llx", processId().nativeIdentifier(),
                 static_cast<unsigned long long>(range.location()),
                 static_cast<unsigned long long>(range.location() + range.length()));
        const QLFileDescriptor file = QLFileDescriptor::open(name, O_RDONLY | O_NONBLOCK | O_NOCTTY);
        if (file.isOpen()) {
            table.reset(new QLUnwindTableLinux());
            if (!table->parseDescriptor(file.get())) table.reset();
        }
    }
    unwindTables_.emplace(path, table);
    return table;
}

int QLDebuggerLinux::findProcInfo(unw_addr_space* as, unsigned long ip, unw_proc_info* info, int needUnwindInfo,
                                  void* arg) {
    struct LookUp {
        LookUp() {
            if (activeWalk) activeWalk->lookingUp(true);
        }
        ~LookUp() {
            if (activeWalk) activeWalk->lookingUp(false);
        }
    } lookUp;
    QLDebuggerLinux* const debugger = static_cast<QLDebuggerLinux*>(QLUnwindAddressSpacesLinux::auxData(as));
    bool mapped = false;
    if (debugger) {
        uint64_t base = 0;
        uint64_t mapOffset = 0;
        char path[PATH_MAX];
        if (_get_elf_path(as, ip, &base, &mapOffset, path, sizeof path) == 0) {
            mapped = true;
            const boost::shared_ptr<QLUnwindTableLinux> table = debugger->unwindTable(path, base);
            unw_dyn_info_t table_info;
            if (table && table->dynamicInfo(base, mapOffset, table_info)) {
                const int result = _Ux86_64_dwarf_search_unwind_table(as, ip, &table_info, info, needUnwindInfo, arg);
                if (result >= 0) return result;
            }
        } else {
            // The vDSO has no file: its table comes from the module's image,
            // searched in the target's own copy where the target maps it.
            const QLRange<unsigned long> vdso = debugger->maps()->vdso;
            unw_dyn_info_t table_info;
            mapped = vdso.contains(ip);
            if (mapped && vdsoUnwindTable_ && vdsoUnwindTable_->dynamicInfo(vdso.location(), 0, table_info))
                return _Ux86_64_dwarf_search_unwind_table(as, ip, &table_info, info, needUnwindInfo, arg);
        }
        // The unwinder's own look-up reads the whole map and maps the file
        // (or learns that there is none) at every call: an address it found
        // nothing for is not asked about again until the maps change, nor
        // is the rest of its page when the maps hold no file there.
        if (debugger->hasNoProcInfo(ip, mapped)) return -UNW_ENOINFO;
    }
    const int result = _UPT_find_proc_info(as, ip, info, needUnwindInfo, arg);
    if (debugger && result == -UNW_ENOINFO) debugger->noteNoProcInfo(ip, mapped);
    // The unwinder's look-up reads the maps as they are now: a file it found
    // where the maps as last read hold none was mapped since.
    if (debugger && result >= 0 && !mapped) debugger->unmappedCodeSeen_.store(true, std::memory_order_relaxed);
    return result;
}

bool QLDebuggerLinux::hasNoProcInfo(uint64_t ip, bool mapped) {
    std::lock_guard<std::mutex> guard(unwindTablesLock_);
    return noProcInfo_.count(ip) != 0 || (!mapped && noFilePages_.count(ip / kPageBytes) != 0);
}

void QLDebuggerLinux::noteNoProcInfo(uint64_t ip, bool mapped) {
    std::lock_guard<std::mutex> guard(unwindTablesLock_);
    // Bounded: the addresses of a stack gone wrong need not recur.
    if (noProcInfo_.size() >= kMostNoProcInfo) {
        noProcInfo_.clear();
        noFilePages_.clear();
    }
    noProcInfo_.insert(ip);
    // A page holds one mapping: with no file there as the maps were last
    // read, and none the unwinder found at this address as they are now,
    // the page is anonymous memory, where no address has a procedure (a
    // thread stopped before its start function takes whatever its new
    // stack holds, often a heap address, for its caller's: each new thread
    // would have the whole map read again). Code mapped there since changes
    // the maps, whose next reading drops this.
    if (!mapped) noFilePages_.insert(ip / kPageBytes);
}

bool QLDebuggerLinux::_unwindCallStack(const QLThreadId& thread, QLCallStack* callStack, UPT_info* context,
                                       uint64_t maxFrames) {
    if (traceUnwind_) _PRINT(std::string(80, '-'), false);
    if (!addressSpace_) {
        addressSpace_ = unw_create_addr_space(&accessors_->accessors, 0);
        if (!addressSpace_) {
            if (traceUnwind_) QL_LOG_ERROR("failed to create address space for " << thread.asProcessId());
            return false;
        }
        QLUnwindAddressSpacesLinux::setAuxData(addressSpace_, this);
        // Every walk with it runs on the tracer thread (ptrace answers no
        // other), one at a time.
        if (!QLUnwindAddressSpacesLinux::cacheForOneThread(addressSpace_))
            unw_set_caching_policy(addressSpace_, UNW_CACHE_GLOBAL);
    }
    unw_cursor_t cursor;
    int result = unw_init_remote(&cursor, addressSpace_, context);
    if (result < 0) {
        if (traceUnwind_) QL_LOG_WARNING("unw_init_remote() failed - " << result);
        return false;
    }
    // The thread's last walk, unless the maps have changed since.
    const unsigned generation = unwindGeneration_.load();
    if (generation != memoGeneration_) {
        walkMemos_.clear();
        memoGeneration_ = generation;
    }
    WalkMemory* const walk = activeWalk;
    const int tid = static_cast<int>(thread.nativeIdentifier());
    std::shared_ptr<QLWalkMemoLinux> memo;
    std::shared_ptr<const QLWalkMemoLinux> kept;
    if (walk && walk->stackPointer() != 0 && maxFrames > 1 && !traceUnwind_) {
        memo.reset(new QLWalkMemoLinux());
        memo->maxFrames = maxFrames;
        const auto found = walkMemos_.find(tid);
        if (found != walkMemos_.end()) kept = found->second;
        walk->watchStack();
        // The kept walk's stack is compared where this walk meets it, so
        // the stack up to its end is read now, with the first frames'.
        if (kept && !kept->bytes.empty()) walk->readStack(kept->bytesStart + kept->bytes.size());
    }
    std::vector<QLWalkMemoLinux::Reads> steps;
    std::size_t resumedAt = 0;
    bool resumed = false;
    bool ended = true;
    uint64_t count = 0;
    unw_word_t previousStack = 0;
    for (;;) {
        unw_word_t ip = 0;
        result = unw_get_reg(&cursor, UNW_REG_IP, &ip);
        if (result < 0) {
            if (traceUnwind_) QL_LOG_WARNING("unw_get_reg() failed for " << unw_regname(UNW_REG_IP) << ": " << result);
            break;
        }
        if (ip == 0) {
            if (traceUnwind_) QL_LOG_DEBUG("ending callstack unwind - null ip");
            break;
        }
        unw_word_t sp = 0;
        result = unw_get_reg(&cursor, UNW_REG_SP, &sp);
        if (result < 0) {
            if (traceUnwind_) QL_LOG_WARNING("unw_get_reg() failed for " << unw_regname(UNW_REG_SP) << ": " << result);
            break;
        }
        if (count != 0 && sp <= previousStack) {
            if (traceUnwind_) QL_LOG_WARNING("aborting callstack unwind - lack of forward progress detected");
            break;
        }
        if (traceUnwind_ && _QLPrintMessage) _PRINT("[" + std::to_string(count) + "] 0x" + hexText(ip), false);
        ++count;
        callStack->addFrame(ip);
        previousStack = sp;
        if (memo) {
            memo->ips.push_back(ip);
            if (memo->frames.size() < QLWalkMemoLinux::kCheckedFrames) {
                memo->frames.push_back(frameAt(cursor, ip, sp));
                if (kept && resumesKeptWalk(*kept, *memo, *walk, memoScratch_)) {
                    // The rest of the stack is the kept walk's.
                    resumedAt = memo->ips.size() - 1;
                    resumed = true;
                    for (std::size_t i = resumedAt + 1; i < kept->ips.size(); ++i) {
                        callStack->addFrame(kept->ips[i]);
                        memo->ips.push_back(kept->ips[i]);
                    }
                    for (std::size_t i = resumedAt + 1; i < kept->frames.size(); ++i)
                        memo->frames.push_back(kept->frames[i]);
                    count = memo->ips.size();
                    break;
                }
            }
            walk->beginStep();
        }
        result = unw_step(&cursor);
        if (memo) steps.push_back(walk->endStep());
        if (result < 0) {
            if (traceUnwind_) QL_LOG_WARNING("unw_step() failed: " << result);
            break;
        }
        if (count >= maxFrames) {
            ended = false;
            break;
        }
    }
    if (memo && count != 0) {
        finishWalk(*memo, steps, resumed ? kept.get() : nullptr, resumedAt, ended, *walk);
        // Threads come and go: the kept walks of gone ones go now and then.
        if (walkMemos_.size() >= kMostKeptWalks && walkMemos_.find(tid) == walkMemos_.end()) walkMemos_.clear();
        walkMemos_[tid] = memo;
    }
    return count != 0;
}

QLCallStack* QLDebuggerLinux::_walkAttached(const QLThreadId& thread, uint64_t maxFrames) {
    void* const context = _UPT_create(static_cast<pid_t>(thread.nativeIdentifier()));
    if (!context) return nullptr;
    std::unique_ptr<QLCallStack> stack(new QLCallStack());
    stack->setSymbolSource(&process());
    bool found = false;
    {
        // Its blocks are the tracer thread's, used by this walk only.
        WalkMemory memory(_memoryFile(thread), static_cast<int>(thread.nativeIdentifier()));
        found = _unwindCallStack(thread, stack.get(), static_cast<UPT_info*>(context), maxFrames);
    }
    _UPT_destroy(context);
    return found ? stack.release() : nullptr;
}

void QLDebuggerLinux::_capture(const std::vector<QLThreadId>& threads,
                               std::vector<std::unique_ptr<QLCallStack>>& walked, uint64_t maxFrames, bool keepStill) {
    // Each thread is walked as soon as it has stopped and let go at once, so
    // that none waits stopped through the walks of threads that stop after
    // it. The tracer is looked up once for all.
    QLPtraceTracerLinux& tracer = QLPtraceTracerLinux::instance();
    if (!keepStill) {
        _seizeAndAwait(threads, [&](std::size_t i) {
            walked[i].reset(_walkAttached(threads[i], maxFrames));
            tracer.detach(static_cast<int>(threads[i].nativeIdentifier()));
        });
        return;
    }
    _checkStillGeneration();
    // A thread stopped for its walk runs nothing of its own until it is
    // next put on a processor. Stopped again before that, it would spend
    // that turn stopping, and a thread that the processor reaches only
    // while the others are stopped would never run: so a thread that has
    // not been on a processor since its last walk keeps that walk, and only
    // the others are stopped.
    std::vector<QLThreadId> moved;
    std::vector<std::size_t> movedAt;
    for (std::size_t i = 0; i < threads.size(); ++i) {
        walked[i].reset(_stillWalk(tracer, threads[i], maxFrames));
        if (walked[i]) continue;
        moved.push_back(threads[i]);
        movedAt.push_back(i);
    }
    if (moved.empty()) return;
    _seizeAndAwait(moved, [&](std::size_t j) {
        const std::size_t i = movedAt[j];
        walked[i].reset(_walkAttached(threads[i], maxFrames));
        bool keptWalk = false;
        _keepStillWalk(threads[i], maxFrames, walked[i].get(), keptWalk);
        // A thread whose walk was kept has its counters read should the
        // tracer leave it asleep in a call it was stopped in.
        tracer.detach(static_cast<int>(threads[i].nativeIdentifier()), keptWalk);
    });
}

bool QLDebuggerLinux::samplePass(const std::vector<QLThreadId>& threads, uint64_t pass, std::chrono::microseconds wait,
                                 uint64_t maxFrames, std::vector<PassStack>& stacks, uint64_t& oldestPending,
                                 bool& lostThread) {
    if (maps()->segments.isEmpty()) _updateSectionMap();
    bool taken = false;
    bool awaited = false;
    QLPtraceTracerLinux& tracer = QLPtraceTracerLinux::instance();
    tracer.run([&]() {
        lostThread_ = false;
        _checkStillGeneration();
        const std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now();
        for (const QLThreadId& thread : threads) {
            const int tid = static_cast<int>(thread.nativeIdentifier());
            if (tid <= 0) continue;
            const auto pending = pendingStops_.find(tid);
            if (pending != pendingStops_.end()) {
                // Still asked to stop: it has run nothing since, and stops
                // with its stack at this pass too.
                if (pending->second.thread == thread) pending->second.passes.push_back(pass);
                continue;
            }
            // A thread that has not been on a processor since its last walk
            // is not stopped again (see _capture).
            if (QLCallStack* const still = _stillWalk(tracer, thread, maxFrames)) {
                stacks.push_back(
                    PassStack{thread, std::vector<uint64_t>(1, pass), boost::shared_ptr<QLAbstractCallStack>(still)});
                continue;
            }
            if (tracer.isAwaitingStop(tid)) {
                awaited = true;
                continue;
            }
            if (!tracer.seize(tid)) {
                if (debug_) QL_LOG_WARNING("failed to attach to " << tid << " - " << strerror(errno));
                lostThread_ = true;
                continue;
            }
            PendingStop& asked = pendingStops_[tid];
            asked.thread = thread;
            asked.passes.assign(1, pass);
            asked.asked = now;
        }
        _awaitPassStops(std::chrono::steady_clock::now() + wait, maxFrames, stacks);
        // A thread that cannot stop for long (a vfork parent until its child
        // goes) is left to the tracer to let go, and gives no stack.
        const std::chrono::steady_clock::time_point after = std::chrono::steady_clock::now();
        oldestPending = UINT64_MAX;
        for (auto it = pendingStops_.begin(); it != pendingStops_.end();) {
            if (after - it->second.asked > std::chrono::milliseconds(ATTACH_STOP_TIMEOUT_MS)) {
                if (debug_)
                    QL_LOG_WARNING("thread " << it->first << " did not stop within " << ATTACH_STOP_TIMEOUT_MS
                                             << " ms");
                // Asked once more: a request that went astray (one made while
                // the thread executed a program may) would leave it seized,
                // never stopping to be let go, and passed over by every later
                // pass.
                tracer.interrupt(it->first);
                tracer.detachWhenStopped(it->first);
                awaited = true;
                it = pendingStops_.erase(it);
                continue;
            }
            if (!it->second.passes.empty()) oldestPending = std::min(oldestPending, it->second.passes.front());
            ++it;
        }
        taken = !pendingStops_.empty() || awaited;
        lostThread = lostThread_;
    });
    return taken || !stacks.empty();
}

void QLDebuggerLinux::forgetPendingPasses() {
    QLPtraceTracerLinux& tracer = QLPtraceTracerLinux::instance();
    tracer.run([&]() {
        // The thread that executed the program took over the process's id:
        // the file kept for the task that held the id reads the new one now,
        // and would pass it for the thread it was opened for.
        _closeTaskFile(processId().nativeIdentifier());
        for (auto& entry : pendingStops_) {
            entry.second.passes.clear();
            // A thread asked to stop while it executed a program may have
            // lost the request on the way: it is asked again (one that has
            // stopped meanwhile stops once all the same).
            tracer.interrupt(entry.first);
        }
    });
}

void QLDebuggerLinux::endPasses(std::chrono::microseconds wait, uint64_t maxFrames, std::vector<PassStack>& stacks) {
    QLPtraceTracerLinux& tracer = QLPtraceTracerLinux::instance();
    tracer.run([&]() {
        if (pendingStops_.empty()) return;
        _awaitPassStops(std::chrono::steady_clock::now() + wait, maxFrames, stacks);
        for (const auto& entry : pendingStops_) tracer.detachWhenStopped(entry.first);
        pendingStops_.clear();
    });
}

void QLDebuggerLinux::_awaitPassStops(std::chrono::steady_clock::time_point deadline, uint64_t maxFrames,
                                      std::vector<PassStack>& stacks) {
    QLPtraceTracerLinux& tracer = QLPtraceTracerLinux::instance();
    std::vector<int> tids;
    tids.reserve(pendingStops_.size());
    for (const auto& entry : pendingStops_) tids.push_back(entry.first);
    bool lostOne = false;
    while (!tids.empty()) {
        QLPtraceTracerLinux::Event event = QLPtraceTracerLinux::NONE;
        const int at = tracer.awaitAnyStop(tids, deadline, event);
        if (at < 0) break;
        const int tid = tids[static_cast<std::size_t>(at)];
        tids.erase(tids.begin() + at);
        const auto found = pendingStops_.find(tid);
        PendingStop asked = std::move(found->second);
        pendingStops_.erase(found);
        switch (event) {
            case QLPtraceTracerLinux::STOPPED:
                // Stopped tasks cannot end and give their id away: it still
                // names the thread asked for, or a newer one.
                if (asked.passes.empty()) {
                    // Asked for passes whose stacks are no longer wanted.
                    tracer.detach(tid);
                    break;
                }
                {
                    std::unique_ptr<QLCallStack> walked;
                    // With a file kept for the thread, the walk comes first:
                    // the file's counters, read after it to be kept with it,
                    // read only while the task is the thread the file was
                    // opened for, and so tell that too (see
                    // _stoppedThreadIsSame) without a read of their own.
                    bool same = false;
                    bool keptWalk = false;
                    const auto kept = taskFiles_.find(tid);
                    if (kept != taskFiles_.end() && kept->second.thread == asked.thread) {
                        walked.reset(_walkAttached(asked.thread, maxFrames));
                        same = _keepStillWalk(asked.thread, maxFrames, walked.get(), keptWalk);
                        if (!same) walked.reset();
                    }
                    if (!same && _stoppedThreadIsSame(asked.thread)) {
                        walked.reset(_walkAttached(asked.thread, maxFrames));
                        _keepStillWalk(asked.thread, maxFrames, walked.get(), keptWalk);
                        same = true;
                    }
                    // As in _capture, a kept walk has the counters read
                    // should the thread be left asleep in its call.
                    tracer.detach(tid, keptWalk);
                    if (!same) {
                        if (debug_) QL_LOG_WARNING("task " << tid << " is not thread " << asked.thread);
                        lostThread_ = true;
                    } else if (walked) {
                        stacks.push_back(PassStack{asked.thread, std::move(asked.passes),
                                                   boost::shared_ptr<QLAbstractCallStack>(walked.release())});
                    }
                }
                break;
            case QLPtraceTracerLinux::ENDED:
            default:
                if (debug_) LogLostStop(tid, event);
                lostOne = true;
                break;
        }
    }
    if (lostOne) {
        lostThread_ = true;
        // A thread that executed a program meanwhile goes on under its
        // process's id, still seized; the file kept for the id's former
        // task reads it now (see forgetPendingPasses).
        _closeTaskFile(processId().nativeIdentifier());
        tracer.releaseIfTraced(processId().nativeIdentifier());
    }
}

void QLDebuggerLinux::_checkStillGeneration() {
    const unsigned generation = stillGeneration_.load();
    if (generation == stillWalksGeneration_) return;
    for (auto& entry : taskFiles_) entry.second.countersSize = 0;
    stillWalksGeneration_ = generation;
}

QLCallStack* QLDebuggerLinux::_stillWalk(QLPtraceTracerLinux& tracer, const QLThreadId& thread, uint64_t maxFrames) {
    const int tid = static_cast<int>(thread.nativeIdentifier());
    const auto found = taskFiles_.find(tid);
    if (found == taskFiles_.end()) return nullptr;
    TaskFile& kept = found->second;
    if (kept.countersSize == 0 || !(kept.thread == thread) || kept.maxFrames != maxFrames) return nullptr;
    char counters[kCountersSize];
    const std::size_t size = QLSchedStatLinux::read(kept.schedstatFile, counters, sizeof counters);
    if (size == 0) {
        // The task has ended (its id may name another by now).
        _closeTaskFile(tid);
        return nullptr;
    }
    if (size != kept.countersSize || std::memcmp(counters, kept.counters, size) != 0) {
        // Stopped inside a call, it was run back into it and left asleep
        // there: the tracer read its counters then, and they hold until it
        // runs again.
        std::string asleep;
        if (!tracer.takeAsleepCounters(tid, asleep) || asleep.size() != size ||
            std::memcmp(asleep.data(), counters, size) != 0)
            return nullptr;
        std::memcpy(kept.counters, counters, size);
        kept.countersSize = size;
    }
    std::unique_ptr<QLCallStack> stack(new QLCallStack());
    stack->setSymbolSource(&process());
    stack->setFrames(kept.frames);
    return stack.release();
}

bool QLDebuggerLinux::_keepStillWalk(const QLThreadId& thread, uint64_t maxFrames, const QLCallStack* walked,
                                     bool& keptWalk) {
    keptWalk = false;
    // The thread is stopped, its file opened when it was last found to be
    // the one asked for.
    const int tid = static_cast<int>(thread.nativeIdentifier());
    const auto found = taskFiles_.find(tid);
    if (found == taskFiles_.end() || !(found->second.thread == thread)) return false;
    TaskFile& kept = found->second;
    kept.countersSize = 0;
    // Read while it is stopped, after the walk's requests have found it off
    // its processor: the counters hold until it is next put on one.
    const std::size_t size = QLSchedStatLinux::read(kept.schedstatFile, kept.counters, sizeof kept.counters);
    if (size == 0) {
        // The task it was opened for has ended.
        _closeTaskFile(tid);
        return false;
    }
    if (!walked || !QLSchedStatLinux::countsTurns(kept.counters, size)) return true;
    kept.countersSize = size;
    kept.maxFrames = maxFrames;
    walked->getFrames(kept.frames);
    keptWalk = true;
    return true;
}

bool QLDebuggerLinux::getThreadCallStack(const QLThreadId& thread, boost::shared_ptr<QLAbstractCallStack>& callStack,
                                         uint64_t maxFrames) {
    // The maps are read here, on the asking thread, rather than from inside
    // a walk on the tracer thread.
    if (maps()->segments.isEmpty()) _updateSectionMap();
    const std::vector<QLThreadId> threads(1, thread);
    std::vector<std::unique_ptr<QLCallStack>> walked(1);
    // Every ptrace request for the thread, the unwinder's included, comes
    // from the thread that seized it.
    QLPtraceTracerLinux::instance().run([&]() { _capture(threads, walked, maxFrames, false); });
    if (!walked[0]) return false;
    callStack.reset(static_cast<QLAbstractCallStack*>(walked[0].release()));
    return true;
}

void QLDebuggerLinux::_getThreadCallStacks(const std::vector<QLThreadId>& threads,
                                           std::vector<boost::shared_ptr<QLAbstractCallStack>>& stacks,
                                           uint64_t maxFrames) {
    if (maps()->segments.isEmpty()) _updateSectionMap();
    std::vector<std::unique_ptr<QLCallStack>> walked(threads.size());
    // One hand-off to the tracer thread for all of them.
    QLPtraceTracerLinux::instance().run([&]() { _capture(threads, walked, maxFrames, true); });
    for (std::size_t i = 0; i < threads.size(); ++i)
        if (walked[i]) stacks[i].reset(static_cast<QLAbstractCallStack*>(walked[i].release()));
}

}  // namespace Quellora
