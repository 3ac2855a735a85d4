/*
 * Fills four records of system figures from /proc/stat, /proc/loadavg, /proc/meminfo and
 * /proc/vmstat, and finds the kernel's two tick rates. The records read their file line by line
 * through a QLProcFileReader and split each line with a QLTextScanner; a figure whose line does
 * not appear keeps its earlier value. Processor times are turned from ticks into seconds with
 * userHz(). Both rates are found on first use and kept in static members, where 0 means not yet
 * known, so the search for them must not end with 0.
 */
#include "QLCore/QLSystemInfoLinux.h"

#include <sys/auxv.h>
#include <unistd.h>

#include <charconv>
#include <fstream>
#include <string>
#include <string_view>

#include "QLCore/QLLogging.h"
#include "QLCore/QLPlatform.h"
#include "QLCore/Internal/QLProcFileReader.h"
#include "QLCore/Internal/QLTextScanner.h"
#include "QLBootTimeLine.h"
#include "QLGzipFileBuffer.h"

namespace Quellora {

// Constant initialisation sets both before any dynamic initialiser runs, which matters because
// QLTaskInfoLinux::invUserHz_ calls userHz() while statics are still being set up.
uint64_t QLSystemInfoLinux::userHz_ = 0;
uint64_t QLSystemInfoLinux::hz_ = 0;

namespace {

// The auxiliary-vector scan answers this when it finds no clock-tick entry.
const unsigned long kAuxNotFound = 42;
const uint64_t kDefaultUserHz = 100;
const char* const kConfigGzPath = "/proc/config.gz";

unsigned long auxClockTicks() {
    // getauxval() answers 0 for a missing entry; that is turned into the marker _userHzFrom()
    // tests for.
    const unsigned long value = ::getauxval(AT_CLKTCK);
    return value == 0 ? kAuxNotFound : value;
}

}  // namespace

QLSystemInfoLinux::QLSystemInfoLinux() = default;

QLSystemInfoLinux::~QLSystemInfoLinux() = default;

bool QLSystemInfoLinux::QLProcStatValues::update() {
    QLProcFileReader file("/proc/stat");
    if (!file.isOpen()) return false;
    struct Counter {
        std::string_view key;
        uint64_t QLProcStatValues::*member;
    };
    static const Counter counters[] = {
        {"intr", &QLProcStatValues::interruptCount},        {"ctxt", &QLProcStatValues::contextSwitchCount},
        {"processes", &QLProcStatValues::processCount},     {"procs_running", &QLProcStatValues::runningCount},
        {"procs_blocked", &QLProcStatValues::blockedCount}, {"softirq", &QLProcStatValues::softirqCount},
    };
    static double QLProcStatValues::*const times[] = {
        &QLProcStatValues::userTime,      &QLProcStatValues::niceTime,   &QLProcStatValues::systemTime,
        &QLProcStatValues::idleTime,      &QLProcStatValues::iowaitTime, &QLProcStatValues::irqTime,
        &QLProcStatValues::softirqTime,   &QLProcStatValues::stealTime,  &QLProcStatValues::guestTime,
        &QLProcStatValues::guestNiceTime,
    };
    std::string_view line;
    while (file.nextLine(line)) {
        uint64_t seconds = 0;
        const QLBootTimeLine boot = ReadBootTimeLine(line, seconds);
        if (boot != QLBootTimeLine::Other) {
            if (boot == QLBootTimeLine::Valid) bootTime = seconds;
            continue;
        }
        QLTextScanner scanner(line);
        const std::string_view key = scanner.word();
        // Only the line that sums all processors matches; "cpu0" and its like are different words
        // and find no match among the counters either.
        if (key == "cpu") {
            static const double invUserHz = 1.0 / static_cast<double>(userHz());
            for (double QLProcStatValues::*field : times) {
                uint64_t ticks;
                // Older kernels print fewer columns, so the loop ends at the first one missing and
                // the remaining times stay as they were. At a rate of 100, 250 ticks become 2.5
                // seconds.
                if (!scanner.number(ticks)) break;
                this->*field = static_cast<double>(ticks) * invUserHz;
            }
            continue;
        }
        for (const Counter& c : counters) {
            if (key == c.key) {
                // On the intr and softirq lines the total comes first and the counts per source
                // follow, so one number is enough.
                scanner.number(this->*c.member);
                break;
            }
        }
    }
    return !file.failed();
}

bool QLSystemInfoLinux::QLProcLoadAvgValues::update() {
    QLProcFileReader file("/proc/loadavg");
    if (!file.isOpen()) return false;
    std::string_view line;
    if (file.nextLine(line)) {
        QLTextScanner scanner(line);
        // Each average is read only if the one before it was, so a bad number cannot shift a later
        // one into the wrong member.
        if (scanner.number(loadAvg1Min) && scanner.number(loadAvg5Min)) scanner.number(loadAvg15Min);
    }
    return !file.failed();
}

bool QLSystemInfoLinux::QLProcMemInfoValues::update() {
    QLProcFileReader file("/proc/meminfo");
    if (!file.isOpen()) return false;
    struct Field {
        std::string_view key;
        uint64_t QLProcMemInfoValues::*member;
    };
    // Keys keep their colon and must match whole, so "SwapCached:" is not taken for "Cached:", nor
    // "Active(anon):" for "Active:".
    static const Field fields[] = {
        {"MemTotal:", &QLProcMemInfoValues::memTotal},
        {"MemFree:", &QLProcMemInfoValues::memFree},
        {"Buffers:", &QLProcMemInfoValues::buffers},
        {"Cached:", &QLProcMemInfoValues::cached},
        {"Active:", &QLProcMemInfoValues::active},
        {"Inactive:", &QLProcMemInfoValues::inactive},
        {"Unevictable:", &QLProcMemInfoValues::unevictable},
        {"Mlocked:", &QLProcMemInfoValues::mlocked},
        {"SwapTotal:", &QLProcMemInfoValues::swapTotal},
        {"SwapFree:", &QLProcMemInfoValues::swapFree},
        {"Dirty:", &QLProcMemInfoValues::dirty},
        {"Writeback:", &QLProcMemInfoValues::writeback},
        {"Mapped:", &QLProcMemInfoValues::mapped},
    };
    std::string_view line;
    while (file.nextLine(line)) {
        QLTextScanner scanner(line);
        const std::string_view key = scanner.word();
        uint64_t number = 0;
        if (!scanner.number(number)) number = 0;
        // Sizes given in kB are stored in bytes: "2048 kB" becomes 2048 * 1024 = 2097152. A line
        // without that unit keeps its plain number.
        if (scanner.word() == "kB") number <<= 10;
        for (const Field& f : fields) {
            if (key == f.key) {
                this->*f.member = number;
                break;
            }
        }
    }
    return !file.failed();
}

bool QLSystemInfoLinux::QLProcVmStatValues::update() {
    QLProcFileReader file("/proc/vmstat");
    if (!file.isOpen()) return false;
    struct Field {
        std::string_view name;
        uint64_t QLProcVmStatValues::*member;
    };
    static const Field fields[] = {
        {"pgpgin", &QLProcVmStatValues::pgpgin},
        {"pgpgout", &QLProcVmStatValues::pgpgout},
        {"pswpin", &QLProcVmStatValues::pswpin},
        {"pswpout", &QLProcVmStatValues::pswpout},
    };
    std::string_view line;
    while (file.nextLine(line)) {
        QLTextScanner scanner(line);
        const std::string_view name = scanner.word();
        if (name.empty()) continue;
        uint64_t value;
        // A name without a readable number ends the scan, keeping what was stored so far; an empty
        // line is just passed over.
        if (!scanner.number(value)) break;
        for (const Field& f : fields) {
            if (name == f.name) {
                this->*f.member = value;
                break;
            }
        }
    }
    return !file.failed();
}

bool QLSystemInfoLinux::update() {
    // All four run before the results are combined; calls joined by && would stop at the first
    // failure and leave the later records stale.
    const bool stat = procStatValues_.update();
    const bool loadAvg = procLoadAvgValues_.update();
    const bool memInfo = procMemInfoValues_.update();
    const bool vmStat = procVmStatValues_.update();
    return stat && loadAvg && memInfo && vmStat;
}

// The result of a refresh is dropped: after a failed read the caller gets the values held before,
// perhaps partly renewed. The reference is to the member itself, so a later refresh shows through
// it.
QLSystemInfoLinux::QLProcStatValues& QLSystemInfoLinux::procStatValues(bool refresh) {
    if (refresh) procStatValues_.update();
    return procStatValues_;
}

QLSystemInfoLinux::QLProcLoadAvgValues& QLSystemInfoLinux::procLoadAvgValues(bool refresh) {
    if (refresh) procLoadAvgValues_.update();
    return procLoadAvgValues_;
}

QLSystemInfoLinux::QLProcMemInfoValues& QLSystemInfoLinux::procMemInfoValues(bool refresh) {
    if (refresh) procMemInfoValues_.update();
    return procMemInfoValues_;
}

QLSystemInfoLinux::QLProcVmStatValues& QLSystemInfoLinux::procVmStatValues(bool refresh) {
    if (refresh) procVmStatValues_.update();
    return procVmStatValues_;
}

// A configured value of -1 means sysconf() had no answer, and only then does the auxiliary one
// count. So -1 with 250 gives 250, while -1 with kAuxNotFound, or a 0 from the source in use,
// gives the default of 100.
uint64_t QLSystemInfoLinux::_userHzFrom(long configured, unsigned long auxiliary) {
    uint64_t value = 0;
    if (configured != -1)
        value = static_cast<uint64_t>(configured);
    else if (auxiliary != kAuxNotFound)
        value = auxiliary;
    if (value == 0) {
        value = kDefaultUserHz;
        QL_LOG_WARNING("failed to determine USER_HZ - assuming default value of " << value);
    }
    return value;
}

uint64_t QLSystemInfoLinux::userHz() {
    if (userHz_ != 0) return userHz_;
    const long configured = ::sysconf(_SC_CLK_TCK);
    userHz_ = _userHzFrom(configured, configured == -1 ? auxClockTicks() : kAuxNotFound);
    QL_LOG_DEBUG("USER_HZ = " << userHz_);
    return userHz_;
}

// The first line of the exact form decides: "CONFIG_HZ=250" gives 250, while "CONFIG_HZ_250=y" and
// a bare "CONFIG_HZ=" are skipped. An answer of 0, also given for a number too large for 64 bits,
// makes hz() try its next source.
uint64_t QLSystemInfoLinux::_hzFromConfig(std::istream& lines) {
    static constexpr std::string_view Key = "CONFIG_HZ=";
    std::string line;
    while (std::getline(lines, line)) {
        // "CONFIG_HZ=<decimal digits>" and nothing else.
        if (line.compare(0, Key.size(), Key) != 0 || line.size() == Key.size() ||
            line.find_first_not_of("0123456789", Key.size()) != std::string::npos)
            continue;
        const std::string digits = line.substr(Key.size());
        uint64_t value = 0;
        const auto r = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        return r.ec == std::errc() ? value : 0;
    }
    return 0;
}

uint64_t QLSystemInfoLinux::_hzForKernelRelease(const std::string& release) {
    // The kernel's usual defaults by age: 2.4.20 gives 100, 2.6.12 gives 1000, 2.6.13 gives 250.
    // None is 0, so hz() has a value to keep in every case.
    if (CompareVersions(release, "2.6.0") < 0) return 100;
    if (CompareVersions(release, "2.6.13") < 0) return 1000;
    return 250;
}

uint64_t QLSystemInfoLinux::hz() {
    if (hz_ != 0) return hz_;
    uint64_t value = 0;
    if (FileExists(kConfigGzPath)) {
        try {
            QLGzipFileBuffer file;
            if (!file.open(kConfigGzPath)) {
                QL_LOG_WARNING("failed to open " << kConfigGzPath << " for reading");
            } else {
                std::istream in(&file);
                // A stream catches what its buffer throws and only sets badbit; this makes it
                // throw again, so that an exception during decompression reaches the handler
                // below, with value still 0. The plain end of the file throws nothing.
                in.exceptions(std::ios::badbit);
                value = _hzFromConfig(in);
            }
        } catch (const std::exception&) {
            QL_LOG_WARNING("exception occurred while uncompressing " << kConfigGzPath);
        }
    }
    const std::string& release = LocalMachineKernelVersion();
    if (value == 0) {
        const std::string bootConfig = "/boot/config-" + release;
        if (FileExists(bootConfig)) {
            std::ifstream in(bootConfig);
            if (in.is_open()) {
                value = _hzFromConfig(in);
                if (value == 0) QL_LOG_WARNING("failed to determine HZ from " << bootConfig);
            }
        }
    }
    if (value == 0) {
        value = _hzForKernelRelease(release);
        QL_LOG_WARNING("failed to determine HZ - assuming default value of " << value << " for " << release
                                                                             << " kernel");
    }
    hz_ = value;
    QL_LOG_DEBUG("HZ = " << hz_);
    return hz_;
}

}  // namespace Quellora
