/*
 * Answers questions about the machine and its processes from uname, system calls and the /proc and
 * /sys files. Facts that stay fixed while the system runs are cached: the architecture in an
 * atomic, the kernel release and boot time behind one shared mutex. Process and thread identifiers
 * combine the number with the start time read through QLTaskInfoLinux, because the kernel reuses
 * numbers. Failure is reported differently by each function: by an exception, an empty string, -1,
 * false or an invalid identifier.
 */
#include "QLCore/QLPlatform.h"

#include <signal.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string_view>

#include <boost/algorithm/string/trim.hpp>
#include <boost/date_time/posix_time/conversion.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "QLCore/QLException.h"
#include "QLCore/QLLogging.h"
#include "QLCore/QLProcessId.h"
#include "QLCore/QLTaskInfoLinux.h"
#include "QLCore/QLThreadId.h"
#include "QLCore/Internal/QLProcFileReader.h"
#include "QLBootTimeLine.h"

namespace Quellora {

namespace {

const char* const kRestrictedKernelPointersPath = "/proc/sys/kernel/kptr_restrict";
const char* const kScalingGovernorPath = "/sys/devices/system/cpu/cpu0/cpufreq/scaling_governor";
const char* const kScalingCurrentFrequencyPath = "/sys/devices/system/cpu/cpu0/cpufreq/scaling_cur_freq";

// Zero means not determined yet. No lock is needed, since threads that get here together work out
// and store the same value.
std::atomic<uint8_t> machineArchitecture{0};

// Guards the first fill of the kernel release and the boot time; once filled
// they never change.
std::mutex& platformLock() {
    // A static inside a function is built on first use, so the lock is ready even when another
    // file's static initializer calls in here.
    static std::mutex m;
    return m;
}

}  // namespace

QLArchitecture LocalMachineArchitecture() {
    const uint8_t stored = machineArchitecture.load();
    if (stored != 0) return static_cast<QLArchitecture>(stored);
    struct utsname names;
    if (::uname(&names) != 0) {
        // Another thread may have stored the answer since the first load, in which case this
        // failure does not matter.
        const uint8_t meanwhile = machineArchitecture.load();
        if (meanwhile != 0) return static_cast<QLArchitecture>(meanwhile);
        QL_THROW("unable to determine processor architecture");
    }
    // The conversion to std::string makes this a comparison of text and not of pointers. Other
    // machine names, such as i686, give QLArchitectureI386.
    const QLArchitecture arch = std::string(names.machine) == "x86_64" ? QLArchitectureX86_64 : QLArchitectureI386;
    machineArchitecture.store(arch);
    return arch;
}

int GetProcessNativeIdentifier() { return static_cast<int>(::getpid()); }

uint32_t GetRealUserIdentifier() { return ::getuid(); }

uint32_t GetRealGroupIdentifier() { return ::getgid(); }

uint32_t GetEffectiveUserIdentifier() { return ::geteuid(); }

uint32_t GetEffectiveGroupIdentifier() { return ::getegid(); }

bool IsProcessRunning(int pid) {
    // Signal 0 to 0 or a negative id would address a process group.
    if (pid <= 0) return false;
    // Signal 0 delivers nothing and just performs the checks, so true means that the process
    // exists and the caller may signal it. A zombie still counts as existing.
    return ::kill(pid, 0) == 0;
}

std::string GetProcessExecutablePath(int pid) {
    QLTaskInfoLinux task(pid);
    // The number of a secondary thread also leads to a task, but its group id differs from its own
    // number; such numbers give an empty string, as do those in GetProcessName.
    return task.tgid() == pid ? task.executable() : std::string();
}

std::string GetProcessName(int pid) {
    QLTaskInfoLinux task(pid);
    return task.tgid() == pid ? task.name() : std::string();
}

const std::string& LocalMachineKernelVersion() {
    static std::string release;
    std::lock_guard<std::mutex> guard(platformLock());
    if (release.empty()) {
        struct utsname names;
        // On failure the string stays empty, and the next call tries again.
        if (::uname(&names) == 0) release = names.release;
    }
    return release;
}

// Returns -1 when the file cannot be read, which keeps failure distinct from the valid setting 0.
int GetRestrictedKernelPointers() {
    int value = 0;
    if (!FileReadInteger(kRestrictedKernelPointersPath, value)) return -1;
    return value;
}

bool SetRestrictedKernelPointers(int value) {
    if (!FileWriteInteger(kRestrictedKernelPointersPath, value)) return false;
    // Reads the setting back, so success means the kernel really holds the requested value and not
    // merely that the write was accepted.
    return GetRestrictedKernelPointers() == value;
}

// Under the userspace governor the clock stays where it was set, so the current reading is
// meaningful. Under other governors it can vary with load, and LocalMachineProcessorFrequency is
// used instead, as it is when a file is missing or reads 0. Processor 0 stands for the machine.
uint64_t LocalMachineCurrentProcessorFrequency() {
    uint64_t result = 0;
    if (FileExists(kScalingGovernorPath) && FileExists(kScalingCurrentFrequencyPath)) {
        std::string governor;
        uint64_t kilohertz = 0;
        if (FileReadString(kScalingGovernorPath, governor) &&
            FileReadInteger(kScalingCurrentFrequencyPath, kilohertz)) {
            // Files under /sys usually end in a newline, which would make the comparison fail.
            boost::algorithm::trim(governor);
            if (governor == "userspace") {
                // The file is in kilohertz and the result in hertz: 2400000 becomes 2400000000.
                result = kilohertz * 1000;
                QL_LOG_DEBUG("detected userspace governor, current frequency is " << result);
            }
        }
    }
    return result != 0 ? result : LocalMachineProcessorFrequency();
}

// Reads the boot time once and then returns the stored value. An exception leaves it unset and
// releases the lock, so a later call tries again. If the file has no boot time line, the result is
// not_a_date_time.
const boost::posix_time::ptime& LocalMachineBootTime() {
    static boost::posix_time::ptime bootTime(boost::posix_time::not_a_date_time);
    std::lock_guard<std::mutex> guard(platformLock());
    if (!bootTime.is_not_a_date_time()) return bootTime;
    QLProcFileReader in("/proc/stat");
    if (!in.isOpen()) QL_THROW("failed to open /proc/stat for reading");
    std::string_view line;
    while (in.nextLine(line)) {
        uint64_t seconds = 0;
        const QLBootTimeLine kind = ReadBootTimeLine(line, seconds);
        if (kind == QLBootTimeLine::Other) continue;
        if (kind == QLBootTimeLine::Malformed) QL_THROW("Caught bad_lexical_cast.");
        // The line counts seconds from the Unix epoch, so 86400 would mean exactly one day after
        // it. The first well-formed line ends the search.
        bootTime = boost::posix_time::from_time_t(0) + boost::posix_time::seconds(static_cast<long>(seconds));
        break;
    }
    return bootTime;
}

const QLProcessId& QLProcessIdFromNativeIdentifier(int pid) {
    const QLSystemId& system = QLSystemId::currentSystemId();
    if (pid == -1) return QLProcessId::invalidProcessId();
    QLTaskInfoLinux task(pid);
    const boost::posix_time::ptime startTime = task.startTime();
    // A running task with no readable start time gets the invalid identifier, since the number
    // alone could later stand for a different process.
    if (startTime.is_not_a_date_time() && task.isRunning()) {
        QL_LOG_DEBUG("failed to create process id for process " << pid);
        return QLProcessId::invalidProcessId();
    }
    // A task that has ended still gets an id, with whatever start time could
    // be found.
    return QLProcessId::uniqueProcessId(system, pid, startTime);
}

const QLThreadId& QLThreadIdFromNativeIdentifier(const QLProcessId& process, int64_t tid) {
    if (tid == -1) return QLThreadId::invalidThreadId();
    QLTaskInfoLinux task(static_cast<int>(tid));
    // The status file names the group: a thread's task directory lists its
    // whole group as a leader's does, so the directory cannot tell a process
    // from one of its threads.
    const int groupId = task.tgid();
    // The thread must belong to the given process: for process 500, thread 512 is accepted if its
    // group id is 500. A group id of -1 is rejected without the log message, which is kept for
    // real mismatches.
    if (groupId != process.nativeIdentifier()) {
        if (groupId != -1)
            QL_LOG_DEBUG("group id mismatch: " << groupId << " != " << process.nativeIdentifier() << " for thread "
                                               << tid);
        return QLThreadId::invalidThreadId();
    }
    const boost::posix_time::ptime startTime = task.startTime();
    // The same rule as for processes: a missing start time is tolerated just for a task that is no
    // longer running.
    if (startTime.is_not_a_date_time() && task.isRunning()) {
        QL_LOG_DEBUG("failed to create QLThreadId for thread " << tid);
        return QLThreadId::invalidThreadId();
    }
    return QLThreadId::uniqueThreadId(process, static_cast<long>(tid), startTime);
}

}  // namespace Quellora
