#include "QLCore/QLTaskInfoLinux.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <map>
#include <mutex>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string_view>

#include <boost/date_time/posix_time/conversion.hpp>
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "QLCore/QLDataExtractor.h"
#include "QLCore/QLEffectiveUser.h"
#include "QLCore/QLPlatform.h"
#include "QLCore/QLSystemInfoLinux.h"
#include "QLCore/Internal/QLFileDescriptor.h"
#include "QLCore/Internal/QLMappedPathLinux.h"
#include "QLCore/Internal/QLProcDirectoryReader.h"
#include "QLCore/Internal/QLProcFileReader.h"
#include "QLCore/Internal/QLTextScanner.h"

namespace Quellora {

const double QLTaskInfoLinux::invUserHz_ = 1.0 / static_cast<double>(QLSystemInfoLinux::userHz());
boost::unordered_map<QLProcessId, QLTaskInfoMonitorLinux> QLTaskInfoLinux::taskInfoMonitorMap_(11);
boost::mutex QLTaskInfoLinux::taskInfoLock_;

namespace {

const std::size_t kStatBufferSize = 4096;
const std::size_t kStatusPieceLength = 127;
const std::size_t kCommandNameMax = 63;
const std::size_t kElfHeaderSize = 64;
const char kElfMagic[4] = {0x7f, 'E', 'L', 'F'};
const std::size_t kElfDataOffset = 5;      // EI_DATA
const uint8_t kElfDataLittle = 1;          // ELFDATA2LSB
const uint8_t kElfDataBig = 2;             // ELFDATA2MSB
const std::size_t kElfMachineOffset = 18;  // e_machine, in both classes
const std::size_t kLastStatToken = 40;

// "/proc/<pid>/<file>" in a fixed buffer.
class ProcPath {
public:
    ProcPath(int pid, const char* file) {
        std::snprintf(path_, sizeof path_, "/proc/%u/%s", static_cast<unsigned>(pid), file);
    }
    const char* c_str() const { return path_; }

private:
    char path_[64];
};

// Reads a stat line (at most 4095 bytes) into `buffer`; answers the text
// read, empty when the file cannot be read.
std::string_view readStatLine(const char* path, char (&buffer)[kStatBufferSize]) {
    const QLFileDescriptor file = QLFileDescriptor::open(path, O_RDONLY);
    if (!file.isOpen()) return std::string_view();
    std::size_t n = 0;
    if (!readFully(file.get(), buffer, kStatBufferSize - 1, n) || n == 0) return std::string_view();
    buffer[n] = '\0';
    return std::string_view(buffer, n);
}

// The fields after the parenthesised command name, which may itself hold
// blanks and parentheses; false when the line has no ")".
bool statFields(std::string_view line, std::string_view& fields) {
    const std::size_t close = line.rfind(')');
    if (close == std::string_view::npos) return false;
    fields = line.substr(close + 1);
    return true;
}

// Token `index` (from 0) of the fields, or empty.
std::string_view statToken(std::string_view fields, std::size_t index) {
    QLTextScanner scanner(fields);
    for (std::size_t i = 0;; ++i) {
        const std::string_view token = scanner.word();
        if (token.empty() || i == index) return token;
    }
}

template <typename T>
void setNumber(std::string_view token, T& field) {
    QLTextScanner(token).number(field);
}

std::string lastPathComponent(const std::string& path) {
    const std::string::size_type slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool readLink(const std::string& path, std::string& target) {
    // Read into room of its own and copied out, so that the target keeps no
    // more room than it needs. A target that fills the room may have been
    // cut: read again with more.
    char first[4096];
    std::unique_ptr<char[]> more;
    char* room = first;
    for (std::size_t size = sizeof first; size <= (std::size_t(1) << 20); size *= 4) {
        if (size > sizeof first) {
            more.reset(new char[size]);
            room = more.get();
        }
        const ssize_t n = ::readlink(path.c_str(), room, size);
        if (n < 0) return false;
        if (static_cast<std::size_t>(n) < size) {
            target.assign(room, static_cast<std::size_t>(n));
            return true;
        }
    }
    return false;
}

// Whether the two paths lead to one file, as root and then as the user the
// program was started by.
bool sameFile(const std::string& a, const std::string& b) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        std::unique_ptr<QLEffectiveUser> user(
            attempt == 0 ? new QLEffectiveUser(0, 0)
                         : new QLEffectiveUser(QLEffectiveUser::ORIGINAL_RUID, QLEffectiveUser::ORIGINAL_RGID));
        struct stat first;
        struct stat second;
        if (::stat(a.c_str(), &first) == 0 && ::stat(b.c_str(), &second) == 0)
            return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
    }
    return false;
}

// The first bytes of the task's executable, through the kernel's own link to
// the mapped file (deleted or not), into `header`; `length` is how many were
// read and `file` what the opened file is. Opened without blocking and read
// only when it is a regular file (else `length` is 0). False when the link
// cannot be opened.
bool readExecutableHeader(int pid, unsigned char (&header)[kElfHeaderSize], std::size_t& length, struct stat& file) {
    length = 0;
    const QLFileDescriptor opened =
        QLFileDescriptor::open(ProcPath(pid, "exe").c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY);
    if (!opened.isOpen()) return false;
    if (::fstat(opened.get(), &file) != 0) file.st_mode = 0;
    if (S_ISREG(file.st_mode)) {
        readFully(opened.get(), header, sizeof header, length);  // a read error keeps what came before it
    }
    return true;
}

// The machine field of an ELF header (kElfHeaderSize bytes read, fewer is no
// header), in the byte order its identification names; 0 for anything else.
unsigned elfMachine(QLDataExtractor header) {
    if (header.size() < kElfHeaderSize) return 0;
    if (header.getBytes(sizeof kElfMagic) != std::string_view(kElfMagic, sizeof kElfMagic)) return 0;
    header.seek(kElfDataOffset);
    switch (header.getU8()) {
        case kElfDataLittle: header.setByteOrder(QLDataExtractor::LittleEndian); break;
        case kElfDataBig: header.setByteOrder(QLDataExtractor::BigEndian); break;
        default: return 0;
    }
    header.seek(kElfMachineOffset);
    const unsigned machine = header.getU16();
    return header.ok() ? machine : 0;
}

// The ELF machines of executables read as root, by the identity of the file:
// the kernel lets no one write a file while it runs it, and any other change
// of the file, of its mode or its owner moves its times. The threads of a
// process, and most processes of a system, run a few files: each is read
// once, later tasks running it only look its identity up.
class ExecutableMachines {
public:
    bool find(const struct stat& file, unsigned& machine) {
        std::lock_guard<std::mutex> guard(lock_);
        const auto found = machines_.find(keyOf(file));
        if (found == machines_.end()) return false;
        machine = found->second;
        return true;
    }
    void add(const struct stat& file, unsigned machine) {
        std::lock_guard<std::mutex> guard(lock_);
        if (machines_.size() >= kMost) machines_.clear();
        machines_[keyOf(file)] = machine;
    }

private:
    using Key = std::array<uint64_t, 7>;
    static Key keyOf(const struct stat& file) {
        return {uint64_t(file.st_dev),         uint64_t(file.st_ino),          uint64_t(file.st_size),
                uint64_t(file.st_mtim.tv_sec), uint64_t(file.st_mtim.tv_nsec), uint64_t(file.st_ctim.tv_sec),
                uint64_t(file.st_ctim.tv_nsec)};
    }
    static constexpr std::size_t kMost = 1024;
    std::mutex lock_;
    std::map<Key, unsigned> machines_;
};

ExecutableMachines& executableMachines() {
    static ExecutableMachines* const machines = new ExecutableMachines;  // never destroyed: used by late destructors
    return *machines;
}

// The ELF machine of the task's executable into `machine` (0 for a file that
// is not an ELF executable), as readExecutableHeader reads it; false when the
// link cannot be opened. `asRoot`: the caller reads as root, who may read
// any file, so a file read before as root is looked up by its identity
// instead of read again.
bool executableMachine(int pid, bool asRoot, unsigned& machine) {
    machine = 0;
    struct stat file;
    if (asRoot && ::stat(ProcPath(pid, "exe").c_str(), &file) == 0 && S_ISREG(file.st_mode) &&
        executableMachines().find(file, machine))
        return true;
    unsigned char header[kElfHeaderSize];
    std::size_t length;
    if (!readExecutableHeader(pid, header, length, file)) return false;
    machine = elfMachine(QLDataExtractor(header, length));
    if (asRoot && S_ISREG(file.st_mode) && length == kElfHeaderSize) executableMachines().add(file, machine);
    return true;
}

QLArchitecture architectureOfElfMachine(unsigned machine) {
    switch (machine) {
        case 3: return QLArchitectureI386;
        case 62: return QLArchitectureX86_64;
        case 20: return QLArchitecturePPC;
        case 21: return QLArchitecturePPC64;
        case 23: return QLArchitectureSPU;
        case 8:
        case 10:
        case 51: return QLArchitectureMIPS;
        case 40: return QLArchitectureARM;
        default: return QLArchitectureUnknown;
    }
}

}  // namespace

QLTaskInfoLinux::QLProcStatValues::QLProcStatValues(int pid) : pid(pid) {}

bool QLTaskInfoLinux::QLProcStatValues::update() {
    char buffer[kStatBufferSize];
    std::string_view fields;
    if (!statFields(readStatLine(ProcPath(pid, "stat").c_str(), buffer), fields)) return false;
    QLTextScanner scanner(fields);
    for (std::size_t index = 0; index <= kLastStatToken; ++index) {
        const std::string_view token = scanner.word();
        if (token.empty()) break;
        double ticks;
        switch (index) {
            case 0: state = token[0]; break;
            case 7: setNumber(token, minorFaults); break;
            case 9: setNumber(token, majorFaults); break;
            case 11:
                if (QLTextScanner(token).number(ticks)) userTime = ticks * invUserHz_;
                break;
            case 12:
                if (QLTextScanner(token).number(ticks)) systemTime = ticks * invUserHz_;
                break;
            case 15: setNumber(token, priority); break;
            case 16: setNumber(token, nice); break;
            case 19: setNumber(token, startJiffies); break;
            case 37: setNumber(token, realtimePriority); break;
            case 38: setNumber(token, policy); break;
            case 40:
                if (QLTextScanner(token).number(ticks)) guestTime = ticks * invUserHz_;
                break;
            default: break;
        }
    }
    return true;
}

QLTaskInfoLinux::QLProcStatusValues::QLProcStatusValues(int pid) : pid(pid) {}

bool QLTaskInfoLinux::QLProcStatusValues::update() {
    QLProcFileReader file(ProcPath(pid, "status").c_str());
    if (!file.isOpen()) return false;
    struct VmField {
        std::string_view key;
        uint64_t QLProcStatusValues::*member;
    };
    static const VmField vmFields[] = {
        {"VmPeak", &QLProcStatusValues::vmPeak}, {"VmSize", &QLProcStatusValues::vmSize},
        {"VmLck", &QLProcStatusValues::vmLck},   {"VmPin", &QLProcStatusValues::vmPin},
        {"VmHWM", &QLProcStatusValues::vmHWM},   {"VmRSS", &QLProcStatusValues::vmRSS},
        {"VmData", &QLProcStatusValues::vmData}, {"VmStk", &QLProcStatusValues::vmStk},
        {"VmExe", &QLProcStatusValues::vmExe},   {"VmLib", &QLProcStatusValues::vmLib},
        {"VmPTE", &QLProcStatusValues::vmPTE},   {"VmSwap", &QLProcStatusValues::vmSwap},
    };
    std::string_view line;
    while (file.nextLine(line)) {
        // Lines are taken in pieces of at most 127 characters.
        for (std::size_t at = 0; at < line.size(); at += kStatusPieceLength) {
            const std::string_view piece = line.substr(at, kStatusPieceLength);
            const std::size_t colon = piece.find(':');
            if (colon == std::string_view::npos) continue;
            const std::string_view key = piece.substr(0, colon);
            const std::string_view value = piece.substr(colon + 1);
            QLTextScanner scanner(value);
            uint32_t number32;
            if (key == "Tgid") {
                if (scanner.number(number32)) tgid = static_cast<int32_t>(number32);
            } else if (key == "PPid") {
                if (scanner.number(number32)) ppid = static_cast<int32_t>(number32);
            } else if (key == "Uid" || key == "Gid") {
                uint32_t* ids = key == "Uid" ? uid : gid;
                for (int i = 0; i < 4; ++i)
                    if (!scanner.number(ids[i])) break;
            } else if (key == "Threads") {
                scanner.number(threads);
            } else if (key == "voluntary_ctxt_switches") {
                scanner.number(voluntaryContextSwitches);
            } else if (key == "nonvoluntary_ctxt_switches") {
                scanner.number(nonvoluntaryContextSwitches);
            } else {
                for (const VmField& f : vmFields) {
                    if (key != f.key) continue;
                    uint64_t size;
                    if (scanner.number(size)) {
                        if (value.find("kB") != std::string_view::npos) size *= 1024;
                        this->*f.member = size;
                    }
                    break;
                }
            }
        }
    }
    return true;
}

QLTaskInfoLinux::QLTaskInfoLinux(int pid) : pid_(pid) {}

QLTaskInfoLinux::QLTaskInfoLinux(const QLTaskInfoLinux& other)
    : pid_(other.pid_), architecture_(other.architecture_.load(std::memory_order_relaxed)) {
    if (other.procStatValues_) procStatValues_.reset(new QLProcStatValues(*other.procStatValues_));
    if (other.procStatusValues_) procStatusValues_.reset(new QLProcStatusValues(*other.procStatusValues_));
}

QLTaskInfoLinux::~QLTaskInfoLinux() = default;

bool QLTaskInfoLinux::isRunning() { return ::syscall(SYS_tkill, pid_, 0) == 0; }

bool QLTaskInfoLinux::_updateProcStat() {
    const std::lock_guard<std::mutex> guard(lock_);
    if (!procStatValues_) procStatValues_.reset(new QLProcStatValues(pid_));
    return procStatValues_->update();
}

bool QLTaskInfoLinux::_updateProcStatus() {
    const std::lock_guard<std::mutex> guard(lock_);
    if (!procStatusValues_) procStatusValues_.reset(new QLProcStatusValues(pid_));
    return procStatusValues_->update();
}

// The identity switch only around a read: the metric readers ask for the
// records many times a pass without a refresh.
QLTaskInfoLinux::QLProcStatValues* QLTaskInfoLinux::procStatValues(bool refresh) {
    if (refresh || !procStatValues_) {
        QLEffectiveUser root(0, 0);
        _updateProcStat();
    }
    return procStatValues_.get();
}

QLTaskInfoLinux::QLProcStatusValues* QLTaskInfoLinux::procStatusValues(bool refresh) {
    if (refresh || !procStatusValues_) {
        QLEffectiveUser root(0, 0);
        _updateProcStatus();
    }
    return procStatusValues_.get();
}

bool QLTaskInfoLinux::update() {
    QLEffectiveUser root(0, 0);
    const bool stat = _updateProcStat();
    const bool status = _updateProcStatus();
    return stat && status;
}

QLTaskInfoLinux::QLProcStatusValues& QLTaskInfoLinux::statusRecord() {
    if (!procStatusValues_) _updateProcStatus();
    return *procStatusValues_;
}

int QLTaskInfoLinux::ppid() { return statusRecord().ppid; }

int QLTaskInfoLinux::tgid() { return statusRecord().tgid; }

uint32_t QLTaskInfoLinux::realUID() { return statusRecord().uid[0]; }

uint32_t QLTaskInfoLinux::effectiveUID() { return statusRecord().uid[1]; }

uint32_t QLTaskInfoLinux::realGID() { return statusRecord().gid[0]; }

uint32_t QLTaskInfoLinux::effectiveGID() { return statusRecord().gid[1]; }

uint64_t QLTaskInfoLinux::startTimeJiffies() {
    if (procStatValues_) return procStatValues_->startJiffies;
    // The task's own stat file holds the same start time as /proc/<id>/stat,
    // which sums figures over every thread of the group: read that way, a
    // check of all threads of a process would cost the square of their number.
    uint64_t jiffies = 0;
    groupTaskStartTimeJiffies(pid_, pid_, jiffies);
    return jiffies;
}

bool QLTaskInfoLinux::groupTaskStartTimeJiffies(int group, int tid, uint64_t& jiffies) {
    jiffies = 0;
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%u/task/%u/stat", static_cast<unsigned>(group), static_cast<unsigned>(tid));
    char buffer[kStatBufferSize];
    std::string_view fields;
    if (!statFields(readStatLine(path, buffer), fields)) return false;
    setNumber(statToken(fields, 19), jiffies);
    return true;
}

boost::posix_time::ptime QLTaskInfoLinux::startTime() { return startTimeOfJiffies(startTimeJiffies()); }

boost::posix_time::ptime QLTaskInfoLinux::startTimeOfJiffies(uint64_t jiffies) {
    const boost::posix_time::ptime& boot = LocalMachineBootTime();
    const double seconds = static_cast<double>(jiffies) * invUserHz_;
    const double whole = std::floor(seconds);
    const long micros = static_cast<long>((seconds - whole) * 1000000.0);
    return boot + boost::posix_time::seconds(static_cast<long>(whole)) + boost::posix_time::microseconds(micros);
}

std::string QLTaskInfoLinux::command() {
    // The first argument, up to a line feed; one longer than the reader's
    // buffer is cut there.
    QLProcFileReader in(ProcPath(pid_, "cmdline").c_str());
    std::string_view text;
    if (!in.nextLine(text)) return std::string();
    const std::string line(text.substr(0, text.find('\0')));
    // Blanks by the C library's classification, which a program's choice of
    // locale sets as it sets the C++ one, without setting up the C++ locales.
    const auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
    std::string::size_type first = 0;
    while (first < line.size() && blank(line[first])) ++first;
    std::string::size_type last = line.size();
    while (last > first && blank(line[last - 1])) --last;
    return line.substr(first, last - first);
}

std::string QLTaskInfoLinux::executable() {
    const std::string link = ProcPath(pid_, "exe").c_str();
    std::string target;
    bool found;
    {
        QLEffectiveUser root(0, 0);
        found = readLink(link, target);
    }
    if (!found) {
        QLEffectiveUser user(QLEffectiveUser::ORIGINAL_RUID, QLEffectiveUser::ORIGINAL_RGID);
        found = readLink(link, target);
    }
    if (!found) return std::string();
    // " (deleted)" is the kernel's mark only at the end, and only when the
    // name no longer leads to the running file: a live file may bear it.
    if (QLMappedPathLinux::hasDeletedSuffix(target) && !sameFile(target, link)) {
        target.erase(target.size() - QLMappedPathLinux::kDeletedSuffix.size());
    }
    QLMappedPathLinux::cutPrelinkSuffix(target);
    return target;
}

std::string QLTaskInfoLinux::name() { return _name(nullptr); }

std::string QLTaskInfoLinux::name(const std::string& executable) { return _name(&executable); }

std::string QLTaskInfoLinux::_name(const std::string* executablePath) {
    const std::string cmd = command();
    std::string result;
    if (!cmd.empty()) result = lastPathComponent(cmd);
    if (result.empty()) {
        const std::string exe = executablePath ? *executablePath : executable();
        if (!exe.empty()) result = lastPathComponent(exe);
    }
    if (result.empty()) {
        char buffer[kStatBufferSize];
        const std::string_view line = readStatLine(ProcPath(pid_, "stat").c_str(), buffer);
        const std::size_t open = line.find('(');
        const std::size_t close = line.rfind(')');
        if (open != std::string_view::npos && close != std::string_view::npos && close > open)
            result = std::string(line.substr(open + 1, std::min(close - open - 1, kCommandNameMax)));
    }
    if (!result.empty() && cmd.empty()) result = "[" + result + "]";
    return result;
}

QLArchitecture QLTaskInfoLinux::architecture() {
    const uint32_t known = architecture_.load(std::memory_order_relaxed);
    if (known != 0) return static_cast<QLArchitecture>(known);
    unsigned machine = 0;
    bool opened;
    {
        QLEffectiveUser root(0, 0);
        opened = executableMachine(pid_, QLEffectiveUser::ORIGINAL_EUID == 0 && !root.failed(), machine);
    }
    if (!opened) {
        QLEffectiveUser user(QLEffectiveUser::ORIGINAL_RUID, QLEffectiveUser::ORIGINAL_RGID);
        opened = executableMachine(pid_, false, machine);
    }
    QLArchitecture arch = architectureOfElfMachine(machine);
    if (arch == QLArchitectureUnknown && executable().empty()) arch = LocalMachineArchitecture();
    architecture_.store(arch, std::memory_order_relaxed);
    return arch;
}

QLArchitecture QLTaskInfoLinux::architecture(const std::string& executable) {
    if (!executable.empty()) return architecture();
    const uint32_t known = architecture_.load(std::memory_order_relaxed);
    if (known != 0) return static_cast<QLArchitecture>(known);
    // /proc opens the executable for no one who cannot read its link.
    const QLArchitecture arch = LocalMachineArchitecture();
    architecture_.store(arch, std::memory_order_relaxed);
    return arch;
}

void QLTaskInfoLinux::getProcessIds(ProcessIdSet& processes, bool append) {
    if (!append) processes.clear();
    if (!FileExists("/proc")) return;
    QLProcDirectoryReader directory("/proc");
    int pid;
    while (directory.nextNumber(pid)) {
        const QLProcessId& process = QLProcessIdFromNativeIdentifier(pid);
        if (process.isValid()) processes.insert(process);
    }
}

void QLTaskInfoLinux::getThreadIdsForProcess(const QLProcessId& process, ThreadIdSet& threads, bool append) {
    boost::mutex::scoped_lock guard(taskInfoLock_);
    auto found = taskInfoMonitorMap_.find(process);
    if (found == taskInfoMonitorMap_.end())
        found = taskInfoMonitorMap_.emplace(process, QLTaskInfoMonitorLinux(process)).first;
    if (!append) threads.clear();
    const boost::unordered_set<QLThreadId>& known = found->second.getThreadIds();
    threads.insert(known.begin(), known.end());
}

bool QLTaskInfoLinux::listedThreadStartJiffies(const QLThreadId& thread, uint64_t& jiffies) {
    boost::mutex::scoped_lock guard(taskInfoLock_);
    const auto found = taskInfoMonitorMap_.find(thread.asProcessId());
    return found != taskInfoMonitorMap_.end() && found->second.listedStartJiffies(thread, jiffies);
}

void QLTaskInfoLinux::getThreadIds(ThreadIdSet& threads, bool append) {
    if (!append) threads.clear();
    ProcessIdSet processes;
    getProcessIds(processes, false);
    for (const QLProcessId& process : processes) getThreadIdsForProcess(process, threads, true);
}

}  // namespace Quellora
