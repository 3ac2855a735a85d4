// The stand-in kernel sampling driver of the tests: a control directory laid
// out as the own driver's or as an oprofile-like one (every control file,
// counter directory and statistics file the profiling library touches, the
// event buffer a FIFO), and a kernel-driver object over it with the record
// fields a case needs set by hand. Used by the test binary and the probes.
#ifndef QLTESTS_STANDINDRIVER_H
#define QLTESTS_STANDINDRIVER_H

#include <sys/stat.h>

#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "QLCore/QLMachineInfo.h"
#include "QLCore/QLSoftwareInfoLinux.h"
#include "QLProfile/QLNotifyDriverLinux.h"
#include "QLProfile/QLPerfMonEventLinux.h"
#include "QLProfile/QLPerfMonEventListLinux.h"
#include "QLProfile/QLProfileDriverLinux.h"

namespace standin {

using namespace Quellora;

enum class Layout {
    Own,       // counter directories pmc0, pmc1; num_counters, cpu_khz, timer_freq, idle_poll, enables
    Oprofile,  // counter directories 0, 1 and 3; none of the files above
};

inline bool writeText(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    return static_cast<bool>(out.flush());
}

// Makes the control directory `root` (its parent must exist). Kernel files
// show their value with a line feed.
inline bool makeControlDirectory(const std::string& root, Layout layout) {
    std::vector<std::pair<std::string, std::string>> files = {
        {"backtrace_depth", "0\n"},
        {"buffer_size", "0\n"},
        {"buffer_watershed", "0\n"},
        {"cpu_buffer_size", "0\n"},
        {"dump", "0\n"},
        {"pointer_size", "8\n"},
        {"stats/event_lost_overflow", "0\n"},
        {"stats/cpu0/sample_lost_overflow", "0\n"},
    };
    std::vector<std::string> counters;
    if (layout == Layout::Own) {
        files.insert(files.end(), {{"adapt", "0\n"},
                                   {"cpu_khz", "2400000\n"},
                                   {"cpu_type", "i386/core_i7\n"},
                                   {"enable", "0\n"},
                                   {"enable_kernel", "0\n"},
                                   {"enable_user", "0\n"},
                                   {"idle_poll", "0\n"},
                                   {"num_counters", "2\n"},
                                   {"timer_count", "0\n"},
                                   {"timer_freq", "250\n"}});
        counters = {"pmc0", "pmc1"};
    } else {
        files.push_back({"cpu_type", "x86-64/family10\n"});
        // A gap: counting stops at the first missing number.
        counters = {"0", "1", "3"};
    }
    if (::mkdir(root.c_str(), 0755) != 0 || ::mkdir((root + "/stats").c_str(), 0755) != 0 ||
        ::mkdir((root + "/stats/cpu0").c_str(), 0755) != 0)
        return false;
    for (const std::string& counter : counters) {
        if (::mkdir((root + "/" + counter).c_str(), 0755) != 0) return false;
        for (const char* name : {"count", "enabled", "event", "kernel", "unit_mask", "user"})
            files.push_back({counter + "/" + name, "0\n"});
    }
    for (const auto& file : files)
        if (!writeText(root + "/" + file.first, file.second)) return false;
    return ::mkfifo((root + "/buffer").c_str(), 0600) == 0;
}

// A kernel-driver object over a stand-in control directory, with the buffer
// defaults and entry sizes of the two real kinds and built-in events and an
// event list given by the test.
class Driver : public QLProfileDriverLinux {
public:
    Driver(const std::string& identifier, const std::string& root) : QLProfileDriverLinux(identifier, root) {
        cpuBufferEntrySize = identifier == QL_PROFILE_DRIVER_ID_LINUX_OPROFILE ? 16 : 24;
    }

    void getDefaultBufferConfig(uint64_t& size, uint64_t& watershed, uint64_t& cpuSize) const override {
        size = 1048576;
        watershed = 262144;
        cpuSize = identifier() == QL_PROFILE_DRIVER_ID_LINUX_OPROFILE ? 131072 : 196608;
    }

    // This machine may be a virtual one: a case that samples CPU time or
    // events says so by hand.
    void realMachine() {
        setVirtualMachine(false);
        setCpuTimeSamplingSupported(true);
        setCpuEventSamplingSupported(true);
    }

    using QLProfileDriver::setCycleCounterFrequency;
    using QLProfileDriver::setOsTimeSamplingSupported;
    using QLProfileDriver::setProcessor;
    using QLProfileDriver::setProcessorFrequency;
    using QLProfileDriver::setVirtualMachine;
    using QLProfileDriverLinux::_layoutEvent;
    using QLProfileDriverLinux::_readBufferSize;
    using QLProfileDriverLinux::_triggerEvent;
    using QLProfileDriverLinux::_writeBufferSize;
    using QLProfileDriverLinux::branchMispredictsEvent;
    using QLProfileDriverLinux::cpuBufferEntrySize;
    using QLProfileDriverLinux::cyclesEvent;
    using QLProfileDriverLinux::eventList;
    using QLProfileDriverLinux::initialised;
    using QLProfileDriverLinux::instructionsEvent;
    using QLProfileDriverLinux::wordSize;
};

// Native events of the stand-in: cycles on counters 0 and 1, branch
// mispredicts on counter 1 only, and a listed event on either.
inline boost::shared_ptr<QLPerfMonEventLinux> cycles() {
    return boost::shared_ptr<QLPerfMonEventLinux>(
        new QLPerfMonEventLinux(QLPerfMonEventId::EVENT_ID_CPU_CYCLES, 0x3, 0x3c, 0, 0, 30000, 60000));
}
inline boost::shared_ptr<QLPerfMonEventLinux> mispredicts() {
    return boost::shared_ptr<QLPerfMonEventLinux>(
        new QLPerfMonEventLinux(QLPerfMonEventId::EVENT_ID_CPU_BRANCH_MISPREDICTS, 0x2, 0xc5, 0, 0x1, 500, 1000));
}
inline const QLPerfMonEventId& retiredId() {
    static const QLPerfMonEventId id("test.retired", "Retired", "test");
    return id;
}
inline boost::shared_ptr<QLPerfMonEventListLinux> eventList() {
    boost::shared_ptr<QLPerfMonEventListLinux> list(new QLPerfMonEventListLinux(QLProcessor_NEHALEM, 2));
    list->addEvent(boost::shared_ptr<QLPerfMonEventLinux>(new QLPerfMonEventLinux(retiredId(), 0x3, 0xc0, 0, 0)));
    return list;
}

// The notify driver's control directory `root` (its parent must exist):
// pointer size 8, both buffer values 0, the buffer a FIFO.
inline bool makeNotifyControlDirectory(const std::string& root) {
    if (::mkdir(root.c_str(), 0755) != 0) return false;
    for (const char* file : {"buffer_size", "buffer_watershed", "enable"})
        if (!writeText(root + "/" + file, "0\n")) return false;
    return writeText(root + "/pointer_size", "8\n") && ::mkfifo((root + "/buffer").c_str(), 0600) == 0;
}

// A software description naming a distribution, and a machine description
// with a memory size, in place of this machine's.
class NamedSoftwareInfo : public QLSoftwareInfoLinux {
public:
    explicit NamedSoftwareInfo(const std::string& name) { operatingSystemName_ = name; }
};
class SizedMachineInfo : public QLMachineInfo {
public:
    explicit SizedMachineInfo(uint64_t memory) { memorySize_ = memory; }
};

// A notify driver over a stand-in control directory, with its module probe
// program, and optionally a distribution and a memory size of the test's.
class NotifyDriver : public QLNotifyDriverLinux {
public:
    explicit NotifyDriver(const std::string& root, const std::string& probe = "/sbin/modprobe")
        : QLNotifyDriverLinux(QL_NOTIFY_DRIVER_ID_QLNOTIFY, root, probe) {}

    boost::shared_ptr<QLSoftwareInfo> software;
    boost::shared_ptr<QLMachineInfo> machine;
    bool noMachine = false;  // as if this machine had no description

    using QLNotifyDriverLinux::_readBufferSize;
    using QLNotifyDriverLinux::_readBufferWatershed;
    using QLNotifyDriverLinux::_writeBufferSize;
    using QLNotifyDriverLinux::_writeBufferWatershed;

protected:
    boost::shared_ptr<QLSoftwareInfo> softwareInfo() const override {
        return software ? software : QLNotifyDriverLinux::softwareInfo();
    }
    boost::shared_ptr<QLMachineInfo> machineInfo() const override {
        if (noMachine) return boost::shared_ptr<QLMachineInfo>();
        return machine ? machine : QLNotifyDriverLinux::machineInfo();
    }
};

}  // namespace standin

#endif
