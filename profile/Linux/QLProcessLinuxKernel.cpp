#include "QLProfile/QLProcessLinuxKernel.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include <mutex>

#include "QLCore/Internal/QLProcFileReader.h"
#include "QLCore/QLEffectiveUser.h"
#include "QLCore/QLLogging.h"
#include "QLCore/QLPlatform.h"
#include "QLCore/QLSystemId.h"
#include "QLCore/QLThreadId.h"
#include "QLProfile/QLDebugger.h"
#include "QLProfile/QLKernelModuleLinux.h"
#include "QLProfile/QLKernelSectionLinux.h"
#include "QLKernelText.h"
#include "QLOrderedLock.h"
#include "QLProfile/QLThreadLinuxKernel.h"

namespace Quellora {

namespace {
// Guards the one-time making of this machine's kernel process (its place in
// the lock order is KERNEL_SETUP).
boost::recursive_mutex initLock_;
// Set once the kernel process and its thread are registered: later callers
// take neither lock.
std::atomic<bool> kernelProcessMade_{false};
}  // namespace
boost::shared_ptr<QLProcess> QLProcessLinuxKernel::kernelProcess_;
boost::shared_ptr<QLThread> QLProcessLinuxKernel::kernelThread_;

namespace {

const char* const kModulesPath = "/proc/modules";
const char* const kKallsymsPath = "/proc/kallsyms";
// The first extent given to the image, before its last symbol is known.
const unsigned long kFirstImageLength = 0x40000000ul;

// Lowers the kernel-pointer restriction for the object's life and puts the
// value found back at its end, also when an exception ends it.
class LoweredPointerRestriction {
public:
    explicit LoweredPointerRestriction(int restriction) : restriction_(restriction) {
        QL_LOG_DEBUG("disabling restriction on reading kernel pointers");
        SetRestrictedKernelPointers(0);
    }
    ~LoweredPointerRestriction() {
        if (GetRestrictedKernelPointers() == restriction_) return;
        if (!SetRestrictedKernelPointers(restriction_))
            QL_LOG_WARNING("failed to restore restriction on reading kernel pointers to " << restriction_);
    }
    LoweredPointerRestriction(const LoweredPointerRestriction&) = delete;
    LoweredPointerRestriction& operator=(const LoweredPointerRestriction&) = delete;

private:
    const int restriction_;
};

const int KernelFileWaitMilliseconds = 10000;

// The file opened for reading; empty with the ERROR entry when it does not
// exist or does not open. A kernel built without module support has no
// module list: its absence is no error there (`optional`).
std::unique_ptr<QLProcFileReader> openKernelFile(const char* path, bool optional = false) {
    if (!FileExists(path)) {
        if (optional)
            QL_LOG_DEBUG(path << " does not exist - no kernel modules");
        else
            QL_LOG_ERROR(path << " does not exist");
        return nullptr;
    }
    // The kernel's tables are read once a process and are long: a stand-in
    // streamed through a FIFO by a program is given longer to send them.
    std::unique_ptr<QLProcFileReader> file(
        new QLProcFileReader(path, QLProcFileReader::kDefaultLimit, KernelFileWaitMilliseconds));
    if (!file->isOpen()) {
        QL_LOG_ERROR("failed to open " << path);
        return nullptr;
    }
    return file;
}

}  // namespace

const boost::shared_ptr<QLProcess>& QLProcessLinuxKernel::currentKernelProcess(bool load) {
    if (kernelProcessMade_.load(std::memory_order_acquire)) return kernelProcess_;
    // The kernel is read as root. The identity switch comes before the
    // set-up lock, as on every path that asks for the kernel process while
    // it acts as root (the perf recorder's collect): one order for the two.
    const QLEffectiveUser root(0, 0);
    QLOrderedLock lock(initLock_, QLOrderedLock::KERNEL_SETUP);
    if (kernelProcess_) return kernelProcess_;
    const QLProcessId& processId =
        QLProcessId::uniqueProcessId(QLSystemId::currentSystemId(), 0, LocalMachineBootTime());
    const QLThreadId& threadId = QLThreadId::uniqueThreadId(processId, 0, LocalMachineBootTime());
    kernelProcess_.reset(new QLProcessLinuxKernel(processId, "vmlinux", "vmlinux", load));
    QLProcess::registerProcess(kernelProcess_);
    kernelThread_.reset(new QLThreadLinuxKernel(threadId));
    QLThread::registerThread(kernelThread_);
    kernelProcessMade_.store(true, std::memory_order_release);
    return kernelProcess_;
}

QLProcessLinuxKernel::QLProcessLinuxKernel(const QLProcessId& id, const std::string& name,
                                           const std::string& executablePath, bool load)
    : QLProcess(id, name, executablePath) {
    properties_.setStringForKey(VAL_PROCESS_KERNEL, PROPERTY_PROCESS_TYPE);
    imageModule_.reset(new QLKernelModuleLinux("vmlinux", QLRange<unsigned long>::EMPTY_RANGE));
    QLModule::registerModule(imageModule_);

    // Read as root: currentKernelProcess acts as root around the making.
    if (!load) return;
    loadModulesAndSymbols();
}

QLProcessLinuxKernel::~QLProcessLinuxKernel() = default;

bool QLProcessLinuxKernel::isRunning() const { return processId().asSystemId() == QLSystemId::currentSystemId(); }

boost::shared_ptr<QLDebugger> QLProcessLinuxKernel::debugger() const {
    static const boost::shared_ptr<QLDebugger> none;
    return none;
}

void QLProcessLinuxKernel::_updateProcessTimeInfo() const {}

bool QLProcessLinuxKernel::kernelAddressesHidden() {
    QLProcFileReader file(kKallsymsPath, QLProcFileReader::kDefaultLimit, KernelFileWaitMilliseconds);
    std::string_view text;
    KernelText::KallsymsLine line;
    while (file.nextLine(text)) {
        if (!KernelText::parseKallsymsLine(text, line)) continue;
        if (line.type == 't' || line.type == 'T') return line.address == 0;
    }
    return false;
}

void QLProcessLinuxKernel::loadModulesAndSymbols() {
    // The kernel decides at open whether a reader sees its addresses. Only
    // when they read as zero is the restriction lowered, and then only while
    // the two files are opened.
    bool hidden = kernelAddressesHidden();
    {
        std::unique_ptr<LoweredPointerRestriction> lowered;
        if (hidden) {
            const int restriction = GetRestrictedKernelPointers();
            if (restriction > 0) {
                lowered.reset(new LoweredPointerRestriction(restriction));
                hidden = kernelAddressesHidden();
            }
        }
        if (!hidden) {
            modulesFile_ = openKernelFile(kModulesPath, true);
            kallsymsFile_ = openKernelFile(kKallsymsPath);
        }
    }
    if (hidden) {
        QL_LOG_WARNING(
            "kernel addresses read as zero (restricted kernel pointers): kernel modules and symbols are not "
            "loaded");
        return;
    }

    // Timed for the debug log by the clock alone: a stopwatch would first
    // calibrate itself, which costs more than a debug figure is worth.
    using Clock = std::chrono::steady_clock;
    const auto secondsSince = [](Clock::time_point from) {
        return std::chrono::duration<double>(Clock::now() - from).count();
    };
    const Clock::time_point modulesStart = Clock::now();
    _loadKernelModules();
    QL_LOG_DEBUG("loaded kernel modules in " << secondsSince(modulesStart) << " seconds");
    const Clock::time_point symbolsStart = Clock::now();
    _loadKernelSymbols();
    QL_LOG_DEBUG("loaded kernel symbols in " << secondsSince(symbolsStart) << " seconds");
}

void QLProcessLinuxKernel::_loadKernelModules() {
    if (!modulesFile_) return;
    {
        QLProcFileReader& file = *modulesFile_;
        std::string_view text;
        KernelText::ModulesLine line;
        while (file.nextLine(text)) {
            if (!KernelText::parseModulesLine(text, line)) continue;
            const std::string moduleName(line.name);
            const QLRange<unsigned long> range(line.address, line.size);
            if (line.size == 0) {
                QL_LOG_WARNING("skipping kernel module \"" << moduleName << "\" with zero-length range at "
                                                           << KernelText::RangeText(range));
                continue;
            }
            const boost::shared_ptr<QLKernelModuleLinux> module(new QLKernelModuleLinux(moduleName, range));
            if (!module->moduleId().isValid()) {
                QL_LOG_WARNING("skipping invalid kernel module \"" << moduleName << "\" at "
                                                                   << KernelText::RangeText(range));
                continue;
            }
            if (QLModule::moduleWithId(module->moduleId())) {
                QL_LOG_WARNING("skipping duplicate kernel module \"" << moduleName << "\" at "
                                                                     << KernelText::RangeText(range));
                continue;
            }
            QLModule::registerModule(module);
            moduleRangeMap_.setValueForRange(module, range);
            moduleList_.push_back(module);
        }
    }
    modulesFile_.reset();
}

void QLProcessLinuxKernel::_loadKernelSymbols() {
    if (!kallsymsFile_) return;
    {
        unsigned long first = ~0ul;
        unsigned long highest = 0;
        std::string name;
        QLProcFileReader& file = *kallsymsFile_;
        std::string_view text;
        KernelText::KallsymsLine line;
        while (file.nextLine(text)) {
            if (!KernelText::parseKallsymsLine(text, line)) continue;
            if (line.type != 't' && line.type != 'T') continue;
            const QLSymbol::QLSymbolVisibility visibility =
                line.type == 't' ? QLSymbol::QLSymbolVisibilityLocal : QLSymbol::QLSymbolVisibilityGlobal;
            const unsigned long address = line.address;
            name.assign(line.name.data(), line.name.size());
            if (!line.inModule) {
                if (first == ~0ul) {
                    // The image's start is set before its first symbol goes in:
                    // symbols are kept by offset from it.
                    const unsigned long lowest = moduleRangeMap_.enclosingRange().location();
                    const unsigned long length =
                        address < lowest ? lowest - address : std::min(kFirstImageLength, ~0ul - address);
                    imageModule_->setAddressRange(QLRange<unsigned long>(address, length));
                    first = address;
                } else {
                    highest = std::max(highest, address);
                }
                imageModule_->_addSymbolAtAddress(address, name, QLSymbol::QLSymbolTypeText, visibility);
            } else {
                QLRange<unsigned long> range;
                const boost::shared_ptr<QLKernelModuleLinux>& module =
                    moduleRangeMap_.valueAndRangeForLocation(address, range, true);
                if (module) module->_addSymbolAtAddress(address, name, QLSymbol::QLSymbolTypeText, visibility);
            }
        }
        kallsymsFile_.reset();
        // Fewer than two image symbols describe no extent: the image keeps
        // its start and an empty range.
        if (first != ~0ul) {
            const QLRange<unsigned long> range(first, highest > first ? highest - first : 0);
            imageModule_->setAddressRange(range);
            QL_LOG_DEBUG("kernel address range determined: " << KernelText::RangeText(range));
        }

        std::vector<boost::shared_ptr<QLKernelModuleLinux>> all(1, imageModule_);
        all.insert(all.end(), moduleList_.begin(), moduleList_.end());
        for (const boost::shared_ptr<QLKernelModuleLinux>& module : all) {
            module->_fixSymbolRanges();
            for (const boost::shared_ptr<QLSection>& section : module->sections()) {
                if (!section || !(section->attributes() & QLSection::ATTRIBUTE_ALLOCATED) ||
                    section->addressRange().length() == 0)
                    continue;
                ownSectionMap().setValueForRange(section, section->addressRange());
            }
        }
        // Only read from now on.
        ownSectionMap().buildLookupIndex();
    }
}

}  // namespace Quellora
