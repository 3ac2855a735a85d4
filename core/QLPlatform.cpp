/*
 * Answers questions about files, directories and the local Linux machine, and keeps the
 * process-wide home and temporary directories, which share one lock. Temporary entries are made in
 * the directory that GetTempDirectory settles on first use, and the removal functions find them
 * there again by name prefix. The memory, processor count and frequency queries read the current
 * hardware record. The virtual-machine test keeps its answer for the life of the process. The last
 * functions supply a steady nanosecond clock and compare version texts.
 */
#include "QLCore/QLPlatform.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <zlib.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>

#include <sys/time.h>

#include <atomic>

#include <boost/chrono/system_clocks.hpp>
#include <boost/date_time/posix_time/conversion.hpp>
#include <boost/tokenizer.hpp>

#include "QLCore/Internal/QLCaughtException.h"
#include "QLCore/QLCpuId.h"
#include "QLCore/QLEffectiveUser.h"
#include "QLCore/QLException.h"
#include "QLCore/QLHardwareInfo.h"
#include "QLCore/QLLogging.h"
#include "QLCore/Internal/QLFileDescriptor.h"
#include "QLCore/Internal/QLRunProgramAsRoot.h"

namespace fs = std::filesystem;

namespace Quellora {

namespace {

bool statPath(const std::string& path, struct stat& st) { return ::stat(path.c_str(), &st) == 0; }

// Tries a real open instead of reading permission bits, so a read-only file system counts too.
// O_NONBLOCK keeps the open of a pipe without a partner from hanging, and O_NOCTTY keeps a
// terminal from becoming the controlling one.
bool canOpen(const std::string& path, int flags) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

boost::posix_time::ptime toPtime(int64_t seconds, bool ok) {
    // not_a_date_time marks a failed stat, which the plain integer functions report as 0, the same
    // value as the epoch itself.
    if (!ok) return boost::posix_time::ptime(boost::posix_time::not_a_date_time);
    return boost::posix_time::from_time_t(static_cast<std::time_t>(seconds));
}

// Process-wide texts of this file and the lock that guards their first use.
std::mutex& directoryLock() {
    // Built on first use, so a call made while another source file initialises its statics finds a
    // live mutex.
    static std::mutex m;
    return m;
}
std::string& tempDirectory() {
    static std::string s;
    return s;
}
std::string& homeDirectory() {
    static std::string s;
    return s;
}

}  // namespace

// euidaccess asks with the effective ids, where plain access would use the real ones; the answer
// changes when the process switches identity.
bool FileExists(const std::string& path) { return ::euidaccess(path.c_str(), F_OK) == 0; }

bool FileCanRead(const std::string& path) { return canOpen(path, O_RDONLY); }

bool FileCanWrite(const std::string& path) { return canOpen(path, O_WRONLY); }

bool FileCanExecute(const std::string& path) { return ::euidaccess(path.c_str(), X_OK) == 0; }

// The result carries the file type bits as well as the permissions. A failed stat gives 0, which
// matches no type, and DirectoryExists relies on that to answer false for a missing path.
uint32_t FileModeFlags(const std::string& path) {
    struct stat st;
    return statPath(path, st) ? static_cast<uint32_t>(st.st_mode) : 0;
}

bool DirectoryExists(const std::string& path) { return S_ISDIR(FileModeFlags(path)); }

bool DirectoryCanRead(const std::string& path) {
    DIR* dir = ::opendir(path.c_str());
    if (!dir) return false;
    ::closedir(dir);
    return true;
}

int64_t FileSizeBytes(const std::string& path) {
    struct stat st;
    // -1 sets a missing path, a directory or a device apart from an empty regular file, whose size
    // is 0.
    if (!statPath(path, st) || !S_ISREG(st.st_mode)) return -1;
    return static_cast<int64_t>(st.st_size);
}

int64_t FileAccessedTimeSinceISOEpoch(const std::string& path) {
    struct stat st;
    return statPath(path, st) ? static_cast<int64_t>(st.st_atime) : 0;
}

int64_t FileModifiedTimeSinceISOEpoch(const std::string& path) {
    struct stat st;
    return statPath(path, st) ? static_cast<int64_t>(st.st_mtime) : 0;
}

int64_t FileCreatedTimeSinceISOEpoch(const std::string& path) {
    struct stat st;
    return statPath(path, st) ? static_cast<int64_t>(st.st_ctime) : 0;
}

boost::posix_time::ptime FileAccessedTime(const std::string& path) {
    struct stat st;
    const bool ok = statPath(path, st);
    return toPtime(ok ? st.st_atime : 0, ok);
}

boost::posix_time::ptime FileModifiedTime(const std::string& path) {
    struct stat st;
    const bool ok = statPath(path, st);
    return toPtime(ok ? st.st_mtime : 0, ok);
}

boost::posix_time::ptime FileCreatedTime(const std::string& path) {
    struct stat st;
    const bool ok = statPath(path, st);
    return toPtime(ok ? st.st_ctime : 0, ok);
}

bool FileCreate(const std::string& path) {
    // Without O_EXCL or O_TRUNC, an existing file that can be read counts as success and keeps its
    // contents. The mode applies to a new file only and is reduced by the umask.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

bool FileRemove(const std::string& path) {
    try {
        // remove gives false when nothing is there, and its exceptions become false as well, so
        // callers cannot tell the two apart.
        return fs::remove(path);
    } catch (...) {
        return false;
    }
}

bool FileCopy(const std::string& source, const std::string& destination) {
    try {
        // With the option none, an existing destination is an error: the call returns false and
        // the old file stays as it is.
        fs::copy_file(source, destination, fs::copy_options::none);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool FileReadString(const std::string& path, std::string& output) {
    // Cleared before the open, so a caller that ignores the result does not see old text.
    output.clear();
    const QLFileDescriptor file = QLFileDescriptor::open(path.c_str(), O_RDONLY);
    if (!file.isOpen()) return false;
    // The first line, without its end; read as it comes, since a pipe or a
    // device file gives a line at a time.
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(file.get(), buffer, sizeof buffer);
        // A signal interrupted the read before data came; nothing is lost by asking again.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        const std::size_t length = static_cast<std::size_t>(n);
        const void* lineEnd = std::memchr(buffer, '\n', length);
        if (lineEnd) {
            // The length stops before the newline: "ab\ncd" appends "ab". Bytes read beyond the
            // newline are dropped with the buffer.
            output.append(buffer, static_cast<std::size_t>(static_cast<const char*>(lineEnd) - buffer));
            break;
        }
        output.append(buffer, length);
    }
    return true;
}

bool FileWriteString(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::out | std::ios::trunc);
    if (!out.is_open()) return false;
    out << text;
    out.flush();
    // Taken after the flush, because an error such as a full disk may show only when buffered text
    // goes out. The state is tested again after close.
    const bool written = static_cast<bool>(out);
    out.close();
    return written && static_cast<bool>(out);
}

template <typename T>
bool FileReadInteger(const std::string& path, T& output) {
    std::ifstream in(path);
    if (!in.is_open()) return false;
    T value;
    // The number goes through a local because a failed >> may write to its target; this way output
    // changes only after a good parse.
    if (in >> value) output = value;
    return true;
}

template <typename T>
bool FileWriteInteger(const std::string& path, T value) {
    return FileWriteString(path, std::to_string(value));
}

// The template bodies live in this source file, so other files can link only to the types listed
// here. A new type needs its own line.
template bool FileReadInteger<uint64_t>(const std::string&, uint64_t&);
template bool FileReadInteger<int>(const std::string&, int&);
template bool FileWriteInteger<int>(const std::string&, int);

uint32_t FileCrc32(const std::string& path) {
    const QLFileDescriptor file = QLFileDescriptor::open(path.c_str(), O_RDONLY);
    if (!file.isOpen()) {
        // Saved first, since building the log message may change errno.
        const int err = errno;
        QL_LOG_WARNING("failed to open file " << path << " for CRC32 check - " << std::strerror(err));
        return 0;
    }
    // This call yields zlib's starting value; each block then continues from the sum so far, so
    // the result does not depend on the block size. An empty file ends with 0, the same value as a
    // failed open.
    uLong crc = ::crc32(0L, Z_NULL, 0);
    unsigned char block[64 * 1024];
    for (;;) {
        std::size_t n = 0;
        const bool ok = readFully(file.get(), block, sizeof block, n);
        crc = ::crc32(crc, block, static_cast<uInt>(n));
        // A short block marks the end. A file of exactly 65536 bytes fills the first block, so a
        // second, empty read is needed to end the loop.
        if (!ok || n < sizeof block) break;
    }
    return static_cast<uint32_t>(crc);
}

// Only the last path component is made, for the owner alone. A missing parent or an existing entry
// gives false.
bool DirectoryCreate(const std::string& path) { return ::mkdir(path.c_str(), 0700) == 0; }

bool DirectoryRemove(const std::string& path, bool recursive) {
    try {
        // remove_all returns the number of entries removed, so a path that does not exist gives
        // false.
        if (recursive) return fs::remove_all(path) > 0;
        // Without recursive, a directory that still has entries makes remove throw, which ends as
        // false.
        return fs::remove(path);
    } catch (...) {
        return false;
    }
}

bool SetWorkingDirectory(const std::string& path) { return ::chdir(path.c_str()) == 0; }

// Unlike SetWorkingDirectory, this throws on failure, for example when the current directory has
// been deleted.
std::string GetWorkingDirectory() { return fs::current_path().string(); }

const std::string& GetHomeDirectory() {
    std::lock_guard<std::mutex> guard(directoryLock());
    std::string& home = homeDirectory();
    // HOME is read on the first call only. The fallback "." keeps the text from staying empty, so
    // later changes to the environment have no effect.
    if (home.empty()) {
        const char* env = std::getenv("HOME");
        home = (env && *env) ? env : ".";
    }
    return home;
}

bool SetTempDirectory(const std::string& path) {
    // The switch must come before the checks, because euidaccess below tests the effective ids; it
    // lasts until the function returns.
    QLEffectiveUser user(QLEffectiveUser::ORIGINAL_RUID, QLEffectiveUser::ORIGINAL_RGID);
    if (!DirectoryExists(path)) {
        QL_LOG_WARNING_ONCE("Temporary file path (" << path << ") does not exist - ignoring.");
        return false;
    }
    // Entries are made, listed and removed here as the real user.
    if (::euidaccess(path.c_str(), R_OK | W_OK | X_OK) != 0) {
        QL_LOG_WARNING_ONCE("Temporary file path (" << path << ") is not writable and searchable - ignoring.");
        return false;
    }
    // Locked only for the assignment, after the checks; a refused path leaves the earlier
    // directory in place.
    std::lock_guard<std::mutex> guard(directoryLock());
    tempDirectory() = path;
    return true;
}

const std::string& GetTempDirectory() {
    {
        // The inner block releases the lock before SetTempDirectory takes it again; std::mutex is
        // not recursive, so holding it would deadlock.
        std::lock_guard<std::mutex> guard(directoryLock());
        if (!tempDirectory().empty()) return tempDirectory();
    }
    if (!SetTempDirectory("/tmp")) SetTempDirectory("/var/tmp");
    return tempDirectory();
}

namespace {

bool createTemp(std::string& output, const std::string& prefix, bool directory) {
    output.clear();
    char buffer[4096] = {};
    // With directory /tmp and prefix "ql" the template is "/tmp/ql.XXXXXX". mkdtemp and mkostemp
    // replace the six X in place, so buffer then holds the real name.
    std::snprintf(buffer, sizeof buffer, "%s/%s.XXXXXX", GetTempDirectory().c_str(), prefix.c_str());
    bool ok;
    if (directory) {
        ok = ::mkdtemp(buffer) != nullptr;
    } else {
        const int fd = ::mkostemp(buffer, O_CLOEXEC);
        ok = fd >= 0;
        // Only the name is handed back. The empty file stays on disk, and removing it is up to the
        // caller.
        if (ok) ::close(fd);
    }
    if (!ok) {
        const int err = errno;
        if (directory) {
            QL_LOG_ERROR("failed to create temporary directory: " << buffer << " - " << std::strerror(err));
        } else {
            QL_LOG_ERROR("failed to create temporary file: " << buffer << " - " << std::strerror(err));
        }
        return false;
    }
    if (directory) {
        QL_LOG_DEBUG("created temporary directory: " << buffer);
    } else {
        QL_LOG_DEBUG("created temporary file: " << buffer);
    }
    // Set only on success; after a failure output stays empty.
    output = buffer;
    return true;
}

bool nameHasPrefix(const fs::path& p, const std::string& prefix) {
    const std::string name = p.filename().string();
    // A name shorter than the prefix compares unequal, and an empty prefix matches every name.
    return name.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

bool CreateTempFile(std::string& output, const std::string& prefix) { return createTemp(output, prefix, false); }

bool CreateTempDirectory(std::string& output, const std::string& prefix) { return createTemp(output, prefix, true); }

bool RemoveTempFiles(const std::string& prefix) {
    const std::string& dir = GetTempDirectory();
    if (!DirectoryExists(dir)) return false;
    for (fs::directory_iterator it(dir), end; it != end; ++it) {
        // The try sits inside the loop, so an entry that throws here is logged and the rest are
        // still handled.
        try {
            const fs::path p = it->path();
            // status follows symbolic links, so a link to a directory is skipped like the
            // directory itself.
            if (fs::is_directory(fs::status(p))) continue;
            if (!nameHasPrefix(p, prefix)) continue;
            if (FileRemove(p.string())) {
                QL_LOG_DEBUG("removed temp file " << p);
            } else {
                QL_LOG_WARNING("failed to remove temp file " << p);
            }
        } catch (...) {
            QL_LOG_WARNING("failed to remove temp file " << it->path() << " - " << QLCaughtExceptionText());
        }
    }
    // True means that the directory was gone through; removals that failed are only logged.
    return true;
}

bool RemoveTempDirectories(const std::string& prefix) {
    const std::string& dir = GetTempDirectory();
    if (!DirectoryExists(dir)) return false;
    for (fs::directory_iterator it(dir), end; it != end; ++it) {
        const fs::path p = it->path();
        if (!fs::is_directory(fs::status(p))) continue;
        if (!nameHasPrefix(p, prefix)) continue;
        // Not recursive: a matching directory that still has contents stays and is logged as a
        // warning.
        if (DirectoryRemove(p.string(), false)) {
            QL_LOG_DEBUG("removed temp directory " << p);
        } else {
            QL_LOG_WARNING("failed to remove temp directory " << p);
        }
    }
    return true;
}

namespace {

const char* const kGuestTool = "/usr/bin/VBoxControl";

// Once-only flags of the machine queries, spent even when nothing is logged.
std::atomic<bool> zeroMemoryErrorDue{true};
std::atomic<bool> zeroProcessorCountErrorDue{true};
std::atomic<bool> zeroFrequencyErrorDue{true};
std::atomic<bool> unknownSignatureWarningDue{true};
std::atomic<bool> guestToolWarningDue{true};

// The virtual-machine answer: -1 while unknown, else 0 or 1.
std::atomic<int> virtualMachineAnswer{-1};

boost::shared_ptr<QLHardwareInfo> hardwareInfo() { return QLHardwareInfo::currentHardwareInfo(); }

// The hypervisor signature of CPUID leaf 0x40000000: EBX, ECX, EDX.
std::string hypervisorSignature() {
    uint32_t regs[4] = {0, 0, 0, 0};
    do_cpuid(0x40000000u, regs);
    char signature[13];
    // The registers are joined in this order to spell the text. "VMwareVMware" fills all twelve
    // bytes, hence the extra terminator; "KVMKVMKVM" fills nine, and the zero bytes after it end
    // the string early.
    std::memcpy(signature, &regs[1], 4);
    std::memcpy(signature + 4, &regs[2], 4);
    std::memcpy(signature + 8, &regs[3], 4);
    signature[12] = '\0';
    return std::string(signature);
}

bool detectHypervisor() {
    if (!cpuid_supported()) return false;
    uint32_t regs[4] = {0, 0, 0, 0};
    do_cpuid(1, regs);
    // Bit 31 of ECX in leaf 1 is the hypervisor-present bit. The signature leaf has a meaning only
    // when it is set, so the order of the two queries matters.
    if ((regs[2] & (1u << 31)) == 0) return false;
    QL_LOG_DEBUG("hypervisor present");
    const std::string signature = hypervisorSignature();
    if (signature.empty()) {
        QL_LOG_DEBUG("no virtual machine detected");
        return false;
    }
    for (const char* known : {"VMwareVMware", "XenVMMXenVMM", "Microsoft Hv", "KVMKVMKVM"}) {
        if (signature.find(known) != std::string::npos) {
            QL_LOG_DEBUG("detected virtual machine: " << signature);
            return true;
        }
    }
    // exchange returns the old value, so only one thread ever sees true and logs.
    if (unknownSignatureWarningDue.exchange(false)) {
        QL_LOG_WARNING("unknown virtual machine detected: "
                       << signature << "\n"
                       << "Please mail this signature along with any other information on "
                          "virtualization solution to "
                       << SupportContactAddress() << ".");
    }
    // A signature outside the list still counts as a virtual machine; the list only decides
    // whether a warning is due.
    return true;
}

// Reads digits up to the first other character: "17rc" gives 17, and "rc2" gives 0.
uint32_t leadingNumber(const std::string& token) {
    uint32_t value = 0;
    for (char c : token) {
        if (c < '0' || c > '9') break;
        value = value * 10u + static_cast<uint32_t>(c - '0');
    }
    return value;
}

}  // namespace

uint64_t LocalMachineMemory() {
    const boost::shared_ptr<QLHardwareInfo> hardware = hardwareInfo();
    if (!hardware) QL_THROW("unable to determine memory size - no hardware info");
    if (!hardware->machineInfo()) QL_THROW("unable to determine memory size - no machine info");
    const uint64_t memory = hardware->machineInfo()->memorySize();
    // The flag is tested second, so a non-zero size does not spend it. A missing record throws,
    // while an unknown size is returned as 0.
    if (memory == 0 && zeroMemoryErrorDue.exchange(false)) QL_LOG_ERROR("unable to determine memory size");
    return memory;
}

uint32_t LocalMachineProcessorCount() {
    const boost::shared_ptr<QLHardwareInfo> hardware = hardwareInfo();
    if (!hardware) QL_THROW("unable to determine processor count - no hardware info");
    const uint32_t count = static_cast<uint32_t>(hardware->processors().size());
    if (count == 0 && zeroProcessorCountErrorDue.exchange(false)) QL_LOG_ERROR("unable to determine processor count");
    return count;
}

uint64_t LocalMachineProcessorFrequency() {
    const boost::shared_ptr<QLHardwareInfo> hardware = hardwareInfo();
    if (!hardware) QL_THROW("unable to determine processor frequency - no hardware info");
    // The check guards front(), which must not be called on an empty list.
    // LocalMachineProcessorCount returns 0 in the same case.
    if (hardware->processors().empty()) QL_THROW("unable to determine processor frequency - no processor infos");
    // The first processor speaks for the whole machine, even if others run at a different clock.
    const uint64_t frequency = hardware->processors().front()->clockFrequency();
    if (frequency == 0 && zeroFrequencyErrorDue.exchange(false))
        QL_LOG_ERROR("unable to determine processor frequency");
    return frequency;
}

QLProcessor LocalMachineProcessorType() { return QLHardwareInfo::currentProcessorType(); }

QLOperatingSystem LocalMachineOperatingSystem() { return QLOperatingSystemLinux; }

bool _LocalMachineProbeGuestTool() {
    // No other thread may switch identities between the test for root and
    // the start of the program.
    QLEffectiveUser holdIds;
    // The tool is run only if the process already has root as its effective id; otherwise the
    // answer is false without an attempt.
    if (!FileExists(kGuestTool) || ::geteuid() != 0) return false;
    const std::vector<std::string> args = {"VBoxControl", "-nologo", "guestproperty", "get",
                                           "/VirtualBox/HostInfo/VBoxVer"};
    std::string command = kGuestTool;
    // Starts at 1 because args[0] is the program name, already present as the full path. The
    // joined text serves the log only.
    for (std::size_t i = 1; i < args.size(); ++i) command += " " + args[i];
    std::string output;
    if (!RunProgramAsRoot(kGuestTool, args, output, 511)) {
        if (guestToolWarningDue.exchange(false)) QL_LOG_WARNING("failed to open " << command);
        return false;
    }
    const std::string firstLine = output.substr(0, output.find('\n'));
    // Only the first line counts, and it must begin with "Value:". Empty or shorter output
    // compares unequal and gives false.
    if (firstLine.compare(0, 6, "Value:") == 0) {
        QL_LOG_DEBUG("vbox detected!");
        return true;
    }
    return false;
}

bool LocalMachineIsVM() {
    // No lock is held, so threads that arrive before the first store may each work out the answer;
    // later calls return the stored one.
    const int known = virtualMachineAnswer.load();
    if (known >= 0) return known != 0;
    bool answer;
    if (const char* setting = std::getenv("QL_SET_VM_DETECT")) {
        answer = !(std::strcmp(setting, "true") == 0 || std::strcmp(setting, "1") == 0);
    } else {
        answer = detectHypervisor();
        // The slower check, which starts a program, runs only when the processor reports no
        // hypervisor.
        if (!answer) answer = _LocalMachineProbeGuestTool();
    }
    virtualMachineAnswer.store(answer ? 1 : 0);
    return answer;
}

// Reads the wall clock once and adds steady time from then on, so later changes to the system
// clock do not move the result. If the first call found 1000 s since the epoch, a call 5 s later
// gives 1005 s in nanoseconds.
uint64_t TimeNanos() {
    struct Anchors {
        boost::chrono::steady_clock::time_point monotonicStart;
        uint64_t wallOffset;
    };
    // The static is initialised once even if several threads make the first call, so they all
    // share the same anchors.
    static const Anchors anchors = [] {
        Anchors a;
        a.monotonicStart = boost::chrono::steady_clock::now();
        struct timeval now;
        ::gettimeofday(&now, nullptr);
        const boost::posix_time::ptime wall =
            boost::posix_time::from_time_t(now.tv_sec) + boost::posix_time::microseconds(now.tv_usec);
        a.wallOffset = static_cast<uint64_t>((wall - boost::posix_time::from_time_t(0)).total_nanoseconds());
        return a;
    }();
    const auto elapsed = boost::chrono::steady_clock::now() - anchors.monotonicStart;
    return anchors.wallOffset +
           static_cast<uint64_t>(boost::chrono::duration_cast<boost::chrono::nanoseconds>(elapsed).count());
}

// Fills out from the back, with the major number in out[2]. The default tokenizer splits at
// punctuation and white space, so "5.4.17-rc2" gives {17, 4, 5} and the fourth token is ignored;
// "5.4" gives {0, 4, 5}.
void ParseVersionString(const std::string& version, int out[3]) {
    boost::tokenizer<> tokens(version);
    int index = 2;
    out[0] = out[1] = out[2] = 0;
    for (auto it = tokens.begin(); it != tokens.end() && index >= 0; ++it, --index)
        out[index] = static_cast<int>(leadingNumber(*it));
}

int CompareVersions(const std::string& a, const std::string& b) {
    int va[3], vb[3];
    ParseVersionString(a, va);
    ParseVersionString(b, vb);
    // Runs from the major number down, and the first difference decides. "1.10" against "1.9"
    // gives 1, since 10 and 9 are compared as numbers; "1.2" equals "1.2.0" because missing parts
    // are 0.
    for (int i = 2; i >= 0; --i) {
        if (va[i] > vb[i]) return 1;
        if (va[i] < vb[i]) return -1;
    }
    return 0;
}

}  // namespace Quellora
