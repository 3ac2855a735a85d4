/*
 * Keeps a machine description with a list of processors, writes and reads both through an
 * archiver, and answers process-wide questions about the running hardware. Encoding and decoding
 * must visit the same keys in the same order of nesting. The shared description is built once on
 * first request, while the processor type is kept in an atomic that every caller consults first.
 */
#include "QLCore/QLHardwareInfo.h"

#include <atomic>
#include <mutex>

#include <boost/make_shared.hpp>

#include "QLCore/QLArchiver.h"
#include "QLCore/QLCpuId.h"
#include "QLCore/QLHardwareInfoLinux.h"
#include "QLCore/QLLogging.h"
#include "QLCore/QLUnarchiver.h"

namespace Quellora {

namespace {

// Zero means not yet known, so an unrecognized processor is never cached and each later call runs
// the detection again.
std::atomic<uint32_t> processorTypeCache{0};
std::atomic<bool> cpuidWarningDue{true};
std::atomic<bool> unknownProcessorWarningDue{true};

const std::string kMachineInfoKey("MachineInfo");
const std::string kProcessorsKey("Processors");
const std::string kProcessorInfoKey("ProcessorInfo");

}  // namespace

QLHardwareInfo::QLHardwareInfo() : machineInfo_(QLMachineInfo::currentMachineInfo()) {}

QLHardwareInfo::~QLHardwareInfo() = default;

void QLHardwareInfo::encodeWithArchiver(QLArchiver* archiver) const {
    archiver->encodeObjectForKey(machineInfo_.get(), kMachineInfoKey);
    archiver->beginElementWithName(kProcessorsKey);
    for (const auto& processor : processors_) archiver->encodeObjectForKey(processor.get(), kProcessorInfoKey);
    archiver->endElementWithName(kProcessorsKey);
}

void QLHardwareInfo::decodeWithUnarchiver(QLUnarchiver* unarchiver) {
    unarchiver->decodeObjectForKey(kMachineInfoKey, machineInfo_);
    unarchiver->enterElementWithName(kProcessorsKey);
    // Decoding replaces the list, so entries from earlier use do not remain.
    processors_.clear();
    // The archive stores no count: the list ends when no further value waits under the key.
    while (unarchiver->hasValueForKey(kProcessorInfoKey)) {
        boost::shared_ptr<QLProcessorInfo> processor;
        unarchiver->decodeObjectForKey(kProcessorInfoKey, processor);
        processors_.push_back(processor);
    }
    unarchiver->exitElementWithName(kProcessorsKey);
}

boost::shared_ptr<QLHardwareInfo> QLHardwareInfo::currentHardwareInfo() {
    static boost::shared_ptr<QLHardwareInfo> current;
    static std::once_flag once;
    std::call_once(once, [] { current = boost::make_shared<QLHardwareInfoLinux>(); });
    return current;
}

QLProcessor QLHardwareInfo::currentProcessorType() {
    uint32_t type = processorTypeCache.load();
    if (type != 0) return static_cast<QLProcessor>(type);
    if (cpuid_supported()) {
        cpuid_info info;
        cpuid_get_info(&info);
        type = ProcessorFromX86CpuId(info.vendor, info.ext_family, info.family, info.model);
        processorTypeCache.store(type);
    } else if (cpuidWarningDue.exchange(false)) {
        QL_LOG_WARNING("cpuid not supported");
    }
    // exchange returns the old flag, so one caller logs; testing the type first leaves the flag
    // unspent while the processor is known.
    if (type == 0 && unknownProcessorWarningDue.exchange(false)) {
        QL_LOG_WARNING("Unrecognized processor - please email contents of /proc/cpuinfo to "
                       << SupportContactAddress());
    }
    return static_cast<QLProcessor>(type);
}

}  // namespace Quellora
