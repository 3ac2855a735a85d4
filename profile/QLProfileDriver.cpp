/*
 * Describes what a profiling driver can do on a machine and chooses the one driver the process
 * uses. A QLProfileDriver holds machine figures, event ids, capability flags and buffer sizes,
 * which it can archive, print and turn into errors, warnings and their texts. The static half
 * probes the driver kinds once, keeps those available in availDrivers_, and loads and initialises
 * one as defaultDriver_. A request for the default starts discovery, discovery makes the automatic
 * choice, and a later setDefaultDriverId() can replace it. Both statics are changed under one
 * recursive lock, because these steps call each other.
 */
#include "QLProfile/QLProfileDriver.h"

#include <mutex>

#include "QLCore/QLArchiver.h"
#include "QLCore/QLInstallLayout.h"
#include "QLCore/QLLogging.h"
#include "QLCore/QLMachineInfo.h"
#include "QLCore/QLPlatform.h"
#include "QLCore/QLUnarchiver.h"
#include "QLProfile/QLProfileErrorIds.h"
#include "QLProfile/QLSessionConfig.h"
#include "QLProfileDriverKinds.h"

namespace Quellora {

// The ids are matched by exact comparison and are also written to archives under "Identifier", so
// a changed value no longer matches what was stored before.
const std::string QLProfileDriver::QL_PROFILE_DRIVER_ID_UNKNOWN("profile.driver.unknown");
const std::string QLProfileDriver::QL_PROFILE_DRIVER_ID_LINUX_OPROFILE("profile.driver.linux.oprofile");
const std::string QLProfileDriver::QL_PROFILE_DRIVER_ID_LINUX_QLPROFILE("profile.driver.linux.qlprofile");
const std::string QLProfileDriver::QL_PROFILE_DRIVER_ID_LINUX_PERF("profile.driver.linux.perf");
const std::string QLProfileDriver::QL_PROFILE_DRIVER_ID_FREEBSD_HWPMC("profile.driver.freebsd.hwpmc");
const std::string QLProfileDriver::QL_PROFILE_DRIVER_ID_MACOSX_QLPROFILE("profile.driver.macosx.qlprofile");

// One row per capability flag: archive key, description label and member. Encoding, decoding and
// getDescription() loop over this table, so a new flag needs a row here and a larger array size.
// With fewer rows than the declared 14, the rest would hold null member pointers, which those
// loops would then follow.
const QLProfileDriver::FlagField QLProfileDriver::FlagFields[14] = {
    {"TimeLimitSupported", " timeLimit:", &QLProfileDriver::timeLimitSupported_},
    {"SampleLimitSupported", " sampleLimit:", &QLProfileDriver::sampleLimitSupported_},
    {"AdaptiveIntervalSupported", " adaptiveInterval:", &QLProfileDriver::adaptiveIntervalSupported_},
    {"DisablePowerManagementSupported", " disablePowerManagement:", &QLProfileDriver::disablePowerManagementSupported_},
    {"ThreadTimeSamplingSupported", " threadTimeSampling:", &QLProfileDriver::threadTimeSamplingSupported_},
    {"CpuTimeSamplingSupported", " cpuTimeSampling:", &QLProfileDriver::cpuTimeSamplingSupported_},
    {"CpuEventSamplingSupported", " cpuEventSampling:", &QLProfileDriver::cpuEventSamplingSupported_},
    {"OsTimeSamplingSupported", " osTimeSampling:", &QLProfileDriver::osTimeSamplingSupported_},
    {"ThreadTimeCallstacksSupported", " threadTimeCallstacks:", &QLProfileDriver::threadTimeCallstacksSupported_},
    {"CpuTimeCallstacksSupported", " cpuTimeCallstacks:", &QLProfileDriver::cpuTimeCallstacksSupported_},
    {"CpuEventCallstacksSupported", " cpuEventCallstacks:", &QLProfileDriver::cpuEventCallstacksSupported_},
    {"OsTimeCallstacksSupported", " osTimeCallstacks:", &QLProfileDriver::osTimeCallstacksSupported_},
    {"SchedTraceSupported", " schedTrace:", &QLProfileDriver::schedTraceSupported_},
    {"SyscallTraceSupported", " syscallTrace:", &QLProfileDriver::syscallTraceSupported_},
};

namespace {
// These keys are the archive format, shared by encodeWithArchiver() and decodeWithUnarchiver(). A
// renamed key no longer finds the value in an archive written under the old one.
const std::string KeyIdentifier("Identifier");
const std::string KeyName("Name");
const std::string KeyJiffy("Jiffy");
const std::string KeyVirtualMachine("VirtualMachine");
const std::string KeyArch("Arch");
const std::string KeyProcessor("Processor");
const std::string KeyProcessorCount("ProcessorCount");
const std::string KeyProcessorFrequency("ProcessorFrequency");
const std::string KeyCycleCounterFrequency("CycleCounterFrequency");
const std::string KeyPmcCount("PmcCount");
const std::string KeyPmcWidth("PmcWidth");
// EventIds names the enclosing element and EventId each entry inside it.
const std::string KeyEventIds("EventIds");
const std::string KeyEventId("EventId");
const std::string KeyBufferSize("BufferSize");
const std::string KeyBufferWatershed("BufferWatershed");
const std::string KeyCpuBufferSize("CpuBufferSize");

// Continuation lines of the warnings and of the install hint are indented
// under the first line of the message they belong to.
const char* const WarningIndent = "         ";
const char* const HintIndent = "       ";

// The mapping cannot be reversed: the Linux and the Mac OS X qlprofile ids both give "qlprofile".
// An id outside the list, the empty one included, gives "unknown".
std::string nameOfIdentifier(const std::string& identifier) {
    if (identifier == QLProfileDriver::QL_PROFILE_DRIVER_ID_LINUX_OPROFILE) return "oprofile";
    if (identifier == QLProfileDriver::QL_PROFILE_DRIVER_ID_LINUX_QLPROFILE) return "qlprofile";
    if (identifier == QLProfileDriver::QL_PROFILE_DRIVER_ID_LINUX_PERF) return "perf";
    if (identifier == QLProfileDriver::QL_PROFILE_DRIVER_ID_FREEBSD_HWPMC) return "hwpmc";
    if (identifier == QLProfileDriver::QL_PROFILE_DRIVER_ID_MACOSX_QLPROFILE) return "qlprofile";
    return "unknown";
}

// Starts with a line break because the message before it ends without one, and adds none at its
// own end. The script path is appended directly, so GetInstallDirectory() has to end in a
// separator.
void writeInstallHint(std::ostream& os) {
    os << std::endl
       << HintIndent << "To install a profiling driver, open a terminal and type:" << std::endl
       << HintIndent << "> su root" << std::endl
       << HintIndent << "> " << GetInstallDirectory() << "setup/install_driver.sh";
}

// The first line, then each continuation line on a line of its own.
void writeLines(std::ostream& os, const char* first, std::initializer_list<const char*> continuations) {
    // The break goes before each continuation, so the text ends without one and an empty list
    // leaves just the first line. With {"are not available."} the output is two lines, the second
    // indented by WarningIndent.
    os << first;
    for (const char* line : continuations) os << std::endl << WarningIndent << line;
}
}  // namespace

// Starts from the local machine's figures and the smallest set of abilities: a time limit, and
// thread time sampling with call stacks. The cycle counter is taken to run at the processor
// frequency, which secondsToCycles() and cyclesToSeconds() build on. Whatever differs for a driver
// has to be set after this, by decoding for example.
QLProfileDriver::QLProfileDriver(const std::string& identifier)
    : identifier_(identifier),
      name_(nameOfIdentifier(identifier)),
      jiffy_(-1.0),
      virtualMachine_(LocalMachineIsVM()),
      arch_(LocalMachineArchitecture()),
      processor_(LocalMachineProcessorType()),
      processorCount_(LocalMachineProcessorCount()),
      processorFrequency_(LocalMachineProcessorFrequency()),
      cycleCounterFrequency_(LocalMachineProcessorFrequency()),
      pmcCount_(0),
      pmcWidth_(32),
      timeLimitSupported_(true),
      sampleLimitSupported_(false),
      adaptiveIntervalSupported_(false),
      disablePowerManagementSupported_(false),
      threadTimeSamplingSupported_(true),
      cpuTimeSamplingSupported_(false),
      cpuEventSamplingSupported_(false),
      osTimeSamplingSupported_(false),
      threadTimeCallstacksSupported_(true),
      cpuTimeCallstacksSupported_(false),
      cpuEventCallstacksSupported_(false),
      osTimeCallstacksSupported_(false),
      schedTraceSupported_(false),
      syscallTraceSupported_(false),
      bufferSize_(0),
      bufferWatershed_(0),
      cpuBufferSize_(0),
      collectCallstacks_(false) {}

QLProfileDriver::~QLProfileDriver() = default;

// Architecture and processor are written as text, which decodeWithUnarchiver() parses back, so the
// archive does not depend on enum numbers. The call stack setting and the session configuration
// are not written; a decoded driver keeps its own.
void QLProfileDriver::encodeWithArchiver(QLArchiver* archiver) const {
    archiver->encodeStringForKey(identifier_, KeyIdentifier);
    archiver->encodeStringForKey(name_, KeyName);
    archiver->encodeFloatForKey(jiffy_, KeyJiffy);
    archiver->encodeBooleanForKey(virtualMachine_, KeyVirtualMachine);
    archiver->encodeStringForKey(ArchitectureToString(arch_), KeyArch);
    archiver->encodeStringForKey(ProcessorToString(processor_), KeyProcessor);
    archiver->encodeIntegerForKey(processorCount_, KeyProcessorCount);
    archiver->encodeIntegerForKey(processorFrequency_, KeyProcessorFrequency);
    archiver->encodeIntegerForKey(cycleCounterFrequency_, KeyCycleCounterFrequency);
    archiver->encodeIntegerForKey(pmcCount_, KeyPmcCount);
    archiver->encodeIntegerForKey(pmcWidth_, KeyPmcWidth);
    archiver->beginElementWithName(KeyEventIds);
    for (const QLPerfMonEventId& event : eventIds_) archiver->encodeObjectForKey(&event, KeyEventId);
    archiver->endElementWithName(KeyEventIds);
    // The flags follow the table's order, and decoding walks the same table, so the two sides
    // cannot drift apart.
    for (const FlagField& flag : FlagFields) archiver->encodeBooleanForKey(this->*flag.member, flag.key);
    archiver->encodeIntegerForKey(bufferSize_, KeyBufferSize);
    archiver->encodeIntegerForKey(bufferWatershed_, KeyBufferWatershed);
    archiver->encodeIntegerForKey(cpuBufferSize_, KeyCpuBufferSize);
}

// Reads the keys in the order encodeWithArchiver() writes them. A key added to one of the two
// methods belongs in the other, at the same place.
void QLProfileDriver::decodeWithUnarchiver(QLUnarchiver* unarchiver) {
    std::string text;
    unarchiver->decodeStringForKey(KeyIdentifier, identifier_);
    unarchiver->decodeStringForKey(KeyName, name_);
    unarchiver->decodeFloatForKey(KeyJiffy, jiffy_);
    unarchiver->decodeBooleanForKey(KeyVirtualMachine, virtualMachine_);
    unarchiver->decodeStringForKey(KeyArch, text);
    arch_ = ArchitectureFromString(text);
    unarchiver->decodeStringForKey(KeyProcessor, text);
    processor_ = ProcessorFromString(text);
    unarchiver->decodeIntegerForKey(KeyProcessorCount, processorCount_);
    unarchiver->decodeIntegerForKey(KeyProcessorFrequency, processorFrequency_);
    unarchiver->decodeIntegerForKey(KeyCycleCounterFrequency, cycleCounterFrequency_);
    unarchiver->decodeIntegerForKey(KeyPmcCount, pmcCount_);
    unarchiver->decodeIntegerForKey(KeyPmcWidth, pmcWidth_);
    unarchiver->enterElementWithName(KeyEventIds);
    // No count is stored, so the loop runs until no further EventId is found. It relies on each
    // decode consuming the entry it has read. Decoded events are added to those already in the
    // set.
    while (unarchiver->hasValueForKey(KeyEventId)) {
        QLPerfMonEventId event;
        unarchiver->decodeObjectForKey(KeyEventId, static_cast<QLUnarchivable*>(&event));
        eventIds_.insert(event);
    }
    unarchiver->exitElementWithName(KeyEventIds);
    for (const FlagField& flag : FlagFields) unarchiver->decodeBooleanForKey(flag.key, this->*flag.member);
    unarchiver->decodeIntegerForKey(KeyBufferSize, bufferSize_);
    unarchiver->decodeIntegerForKey(KeyBufferWatershed, bufferWatershed_);
    unarchiver->decodeIntegerForKey(KeyCpuBufferSize, cpuBufferSize_);
}

// Gives a reference to the driver's own set, which lives as long as the driver and shows events
// decoded later.
const QLPerfMonEventIdSet& QLProfileDriver::events() const { return eventIds_; }

// The base has no buffer sizes to suggest and reports 0 for all three, the same values the
// constructor sets.
void QLProfileDriver::getDefaultBufferConfig(uint64_t& size, uint64_t& watershed, uint64_t& cpuSize) const {
    size = watershed = cpuSize = 0;
}

// Stores the sizes as given, without comparing the watershed with the size; getBufferConfig()
// hands back exactly these.
void QLProfileDriver::setBufferConfig(uint64_t size, uint64_t watershed, uint64_t cpuSize) {
    bufferSize_ = size;
    bufferWatershed_ = watershed;
    cpuBufferSize_ = cpuSize;
}

void QLProfileDriver::getBufferConfig(uint64_t& size, uint64_t& watershed, uint64_t& cpuSize) const {
    size = bufferSize_;
    watershed = bufferWatershed_;
    cpuSize = cpuBufferSize_;
}

void QLProfileDriver::setCollectCallstacks(bool collect) { collectCallstacks_ = collect; }

// The base accepts any configuration, an empty pointer included, and shares ownership of it rather
// than copying it.
bool QLProfileDriver::setConfig(const boost::shared_ptr<QLSessionConfig>& config) {
    config_ = config;
    return true;
}

// From here to isLoaded() the base answers false throughout, since it drives nothing itself. A
// plain QLProfileDriver, as discovery uses for a placeholder, therefore cannot be loaded.
bool QLProfileDriver::isAvailable() const { return false; }

bool QLProfileDriver::load(const std::vector<std::string>&) { return false; }

bool QLProfileDriver::init() { return false; }

bool QLProfileDriver::setup() { return false; }

bool QLProfileDriver::shutdown() { return false; }

bool QLProfileDriver::unload() { return false; }

bool QLProfileDriver::isLoaded() const { return false; }

// Looks at the process-wide object of each driver kind, not just at this driver, because a
// conflict involves two of them. With append false the manager's earlier entries are dropped
// first.
void QLProfileDriver::getEnvironmentErrors(QLErrorManager& manager, bool append) const {
    if (!append) manager.clear();
    const auto loaded = [](const boost::shared_ptr<QLProfileDriver>& driver) { return driver && driver->isLoaded(); };
    const bool perfLoaded = loaded(PerfDefaultDriver());
    const bool qlprofileLoaded = loaded(QLProfileDefaultDriver());
    const bool oprofileLoaded = loaded(OprofileDefaultDriver());
    // A missing event list matters only for a real driver on a processor that has events: the
    // timer-only processor type and the unknown driver id are left out.
    const bool noEventList =
        events().empty() && processor_ != QLProcessor_TIMER && identifier_ != QL_PROFILE_DRIVER_ID_UNKNOWN;
    _environmentErrors(manager, perfLoaded, qlprofileLoaded, oprofileLoaded, noEventList,
                       disablePowerManagementSupported_, virtualMachine_);
}

// Works on its arguments alone, so each combination can be tried without a driver present. At most
// one error is set: oprofile with qlprofile is a conflict, none of the three loaded is a missing
// driver, and perf with qlprofile gives neither.
void QLProfileDriver::_environmentErrors(QLErrorManager& manager, bool perfLoaded, bool qlprofileLoaded,
                                         bool oprofileLoaded, bool noEventList, bool disablePowerManagementSupported,
                                         bool virtualMachine) {
    // perf beside a kernel driver is no conflict: they do not share a device.
    if (oprofileLoaded && qlprofileLoaded)
        manager.setErrorId(QLProfileDriverErrorDriverConflict);
    else if (!perfLoaded && !qlprofileLoaded && !oprofileLoaded)
        manager.setErrorId(QLProfileDriverErrorNoDriver);
    // The warnings do not depend on the error above and may accompany it.
    if (noEventList) manager.setWarningId(QLProfileDriverWarningNoEventList);
    // On a virtual machine this warning is left out, even if the driver cannot disable power
    // management.
    if (!disablePowerManagementSupported && !virtualMachine)
        manager.setWarningId(QLProfileDriverWarningUnableToDisablePowerManagement);
}

// Adds to the manager without clearing it. The frequency is the driver's stored figure, which
// decoding can replace; memory size, virtual machine state and architecture are asked of the local
// machine at each call.
void QLProfileDriver::getMachineErrors(QLErrorManager& manager) const {
    _machineWarnings(manager, processorFrequency_, QLMachineInfo::currentMachineInfo()->memorySize(),
                     LocalMachineIsVM(), LocalMachineArchitecture());
}

void QLProfileDriver::_machineWarnings(QLErrorManager& manager, uint64_t processorFrequency, uint64_t memorySize,
                                       bool virtualMachine, QLArchitecture architecture) {
    // 0 stands for a figure the machine did not give: no warning.
    constexpr uint64_t LowFrequency = 899999999;  // Hz
    // About 230 MiB. Both limits are inclusive: 899999999 Hz gives a warning and 900000000 Hz does
    // not.
    constexpr uint64_t LowMemory = 241591909;     // bytes
    if (processorFrequency >= 1 && processorFrequency <= LowFrequency)
        manager.setWarningId(QLProfileDriverWarningLowCPUFrequency);
    if (memorySize >= 1 && memorySize <= LowMemory) manager.setWarningId(QLProfileDriverWarningLowMemory);
    if (virtualMachine) manager.setWarningId(QLProfileDriverWarningVirtualMachine);
    // Besides QLArchitectureX86_64, the codes 0x50 to 0x5F count, both ends included: 0x5F gives
    // the warning and 0x60 does not.
    const uint32_t code = static_cast<uint32_t>(architecture);
    if (architecture == QLArchitectureX86_64 || (code >= 0x50 && code <= 0x5F))
        manager.setWarningId(QLProfileDriverWarningNoFramePointer);
}

// The base has no configuration checks of its own, so the one effect is clearing the manager when
// append is false.
void QLProfileDriver::getConfigErrors(QLErrorManager& manager, bool append) const {
    if (!append) manager.clear();
}

// Returns false with nothing written to the stream when the id has no text here, so a caller can
// tell an unknown id from an empty message.
bool QLProfileDriver::getErrorMessage(std::ostream& os, const std::string& errorId) const {
    // An id of the wrong sort is logged but not refused here; it matches no branch below and ends
    // in the false return.
    if (errorId.find("Error") == std::string::npos) QL_LOG_ERROR_STACK("invalid error id: " << errorId);
    if (errorId == QLProfileDriverErrorUnknown) {
        os << "Unknown profile driver error.";
    } else if (errorId == QLProfileDriverErrorNoDriver) {
        os << "There is no profiling driver installed.";
        writeInstallHint(os);
    } else if (errorId == QLProfileDriverErrorDriverConflict) {
        os << "More than one profiling driver is loaded.";
        writeInstallHint(os);
    } else if (errorId == QLProfileDriverErrorIncompatibleConfig) {
        os << "The selected configuration is incompatible with this hardware.";
    } else if (errorId == QLProfileDriverErrorTriggerNotAvailable) {
        os << "The selected trigger is not available.";
    } else {
        return false;
    }
    return true;
}

// Works like getErrorMessage(), for ids that contain "Warning". Some texts name this driver or its
// processor, so the same id can read differently for two drivers.
bool QLProfileDriver::getWarningMessage(std::ostream& os, const std::string& warningId) const {
    if (warningId.find("Warning") == std::string::npos) QL_LOG_ERROR_STACK("invalid warning id: " << warningId);
    // Both low-resource messages break off at "has been" and go on with these lines, so the
    // wording has to fit after either. Being static, the list keeps its strings' array alive
    // between calls.
    static const std::initializer_list<const char*> LowResources = {
        "increased. You may also want to disable the gathering of kernel",
        "symbols with the --disable_kernel_symbols option in order to reduce", "sample processing time."};
    if (warningId == QLProfileDriverWarningUnknown) {
        os << "Unknown profile driver warning.";
    } else if (warningId == QLProfileDriverWarningLowCPUFrequency) {
        writeLines(os, "Low processor frequency detected - the default timer interval has been", LowResources);
    } else if (warningId == QLProfileDriverWarningLowMemory) {
        writeLines(os, "Limited system memory detected - the default timer interval has been", LowResources);
    } else if (warningId == QLProfileDriverWarningNoEventList) {
        os << "The " << name_ << " driver was unable to find an event list for " << ProcessorToPrettyString(processor_)
           << ".";
    } else if (warningId == QLProfileDriverWarningVirtualMachine) {
        writeLines(os, "Virtual machine detected - CPU timer and CPU event sampling triggers", {"are not available."});
    } else if (warningId == QLProfileDriverWarningNoFramePointer) {
        // The architecture's name is known only at run time and writeLines() takes plain C
        // strings, so the start of the line is streamed first. The leading space in " binaries"
        // joins the two parts.
        os << "System-wide time and event profiles of " << ArchitectureToPrettyString(LocalMachineArchitecture());
        writeLines(os, " binaries may contain",
                   {"incomplete callstacks because frame pointers are not enabled by",
                    "default. Frame pointers can be enabled with a compiler flag. For GCC,",
                    "this flag is -fno-omit-frame-pointer. Including the frame pointer",
                    "should not significantly impact the performance of most code. Thread",
                    "time profiling is not affected by this limitation and should be used",
                    "when gathering complete callstacks is important."});
    } else if (warningId == QLProfileDriverWarningUnableToDisablePowerManagement) {
        os << "Power management can not be fully disabled with the " << name_;
        writeLines(os, " driver.",
                   {"Power management may change the rate at which CPU performance events",
                    "occur. Profiling configurations that use a CPU timer trigger or CPU",
                    "event trigger may be affected. The OS timer trigger is not affected by",
                    "power management and should be used if a constant sampling frequency", "is needed."});
    } else {
        return false;
    }
    return true;
}

// Writes a single line without a line break at its end, so it can be placed inside a log message.
void QLProfileDriver::getDescription(std::ostream& os) const {
    os << name_ << " - "
       << " jiffy:" << jiffy_ << " vm:" << virtualMachine_ << " arch:" << ArchitectureToPrettyString(arch_)
       << " cpu:" << ProcessorToPrettyString(processor_) << " cpuFreq:" << processorFrequency_
       << " cpuCount:" << processorCount_ << " pmcCount:" << pmcCount_ << " pmcWidth:" << pmcWidth_;
    // Each label brings its own leading space and colon, so a flag that is set adds text such as "
    // timeLimit:1".
    for (const FlagField& flag : FlagFields) os << flag.label << (this->*flag.member ? 1 : 0);
    os << " bufferSize:" << bufferSize_ << " bufferWatershed:" << bufferWatershed_;
}

// Drops any fraction of a cycle. At 2000000000 cycles per second, 0.5 seconds gives 1000000000.
uint64_t QLProfileDriver::secondsToCycles(double seconds) const {
    const double cycles = seconds * static_cast<double>(cycleCounterFrequency_);
    // Outside the unsigned range (negative, too large, NaN) the conversion
    // itself would be undefined: clamp to its ends.
    if (!(cycles > 0)) return 0;
    // The constant is 2 to the power of 64, the first value that no longer fits. UINT64_MAX itself
    // has no exact double and would round up to this number.
    if (cycles >= 18446744073709551616.0) return UINT64_MAX;
    return static_cast<uint64_t>(cycles);
}

// The reverse of secondsToCycles(): 1000000000 cycles at 2000000000 per second give 0.5. Counts
// above 2 to the power of 53 may be rounded on the way to double.
double QLProfileDriver::cyclesToSeconds(uint64_t cycles) const {
    return static_cast<double>(cycles) / static_cast<double>(cycleCounterFrequency_);
}

// --- discovery and the default driver ----------------------------------------

std::vector<boost::shared_ptr<QLProfileDriver>> QLProfileDriver::availDrivers_;
// Shares ownership with the entry in availDrivers_ it was chosen from. It is empty until the first
// choice and for short moments while a new one is made under the lock.
boost::shared_ptr<QLProfileDriver> QLProfileDriver::defaultDriver_;

// Lists the ids in the order the automatic choice tries them. Kernel 2.6.32 puts qlprofile before
// perf; 2.6.38 itself compares as equal, not lower, and so puts perf first. oprofile comes last
// either way.
std::vector<std::string> QLProfileDriver::_automaticCandidates(const std::string& kernelRelease) {
    // From 2.6.38 on perf samples OS-timer call stacks, so it goes first.
    if (CompareVersions(kernelRelease, "2.6.38") < 0)
        return {QL_PROFILE_DRIVER_ID_LINUX_QLPROFILE, QL_PROFILE_DRIVER_ID_LINUX_PERF,
                QL_PROFILE_DRIVER_ID_LINUX_OPROFILE};
    return {QL_PROFILE_DRIVER_ID_LINUX_PERF, QL_PROFILE_DRIVER_ID_LINUX_QLPROFILE, QL_PROFILE_DRIVER_ID_LINUX_OPROFILE};
}

namespace {

// Discovery and choice run one caller at a time, so that the back ends are
// probed once and one choice is made however many threads ask first. The
// choice calls itself and the discovery: the lock is recursive.
std::recursive_mutex& ChoiceLock() {
    // Created on first use and not deleted, so it still exists if a static object's destructor
    // asks for a driver while the process ends.
    static std::recursive_mutex* const lock = new std::recursive_mutex;
    return *lock;
}

}  // namespace

// Probes the driver kinds on the first call and returns the stored list afterwards. The first call
// also makes the automatic choice, so it may load a driver and is not a mere query.
const std::vector<boost::shared_ptr<QLProfileDriver>>& QLProfileDriver::availableDrivers() {
    std::lock_guard<std::recursive_mutex> lock(ChoiceLock());
    // A filled list is the mark that discovery has run.
    if (!availDrivers_.empty()) return availDrivers_;
    std::vector<boost::shared_ptr<QLProfileDriver>> found;
    // The order here is only that of the list; which driver is preferred is decided by
    // _automaticCandidates().
    for (boost::shared_ptr<QLProfileDriver> (*accessor)() :
         {&PerfDefaultDriver, &QLProfileDefaultDriver, &OprofileDefaultDriver}) {
        const boost::shared_ptr<QLProfileDriver> driver = accessor();
        if (driver && driver->isAvailable()) found.push_back(driver);
    }
    // The placeholder keeps the list from staying empty. Without it every call would probe again,
    // and setDefaultDriverId() would call back into discovery without end.
    if (found.empty())
        found.push_back(boost::shared_ptr<QLProfileDriver>(new QLProfileDriver(QL_PROFILE_DRIVER_ID_UNKNOWN)));
    // The list has to be in place before the choice, because setDefaultDriverId() starts discovery
    // itself when it finds the list empty.
    availDrivers_.swap(found);
    setDefaultDriverId(QL_PROFILE_DRIVER_ID_UNKNOWN);
    QL_LOG_DEBUG("default profile driver type: " << (defaultDriver_ ? defaultDriver_->name() : std::string()));
    return availDrivers_;
}

// An empty or unknown id asks for the automatic choice; any other id names one driver, with no
// fallback to another.
bool QLProfileDriver::setDefaultDriverId(const std::string& requested) {
    std::lock_guard<std::recursive_mutex> lock(ChoiceLock());
    std::string id = requested;
    // Asking again for the current default returns before anything is unloaded, so a driver in use
    // is not restarted.
    if (defaultDriver_ && defaultDriver_->identifier() == id) return true;
    // Discovery makes an automatic choice of its own first; the id asked for here then replaces
    // it.
    if (availDrivers_.empty()) availableDrivers();
    if (id.empty() || id == QL_PROFILE_DRIVER_ID_UNKNOWN) {
        defaultDriver_.reset();
        // A listed candidate that cannot be loaded or initialised gives way
        // to the next one; when none can, the first of them stays the
        // default, so that its checks tell why.
        boost::shared_ptr<QLProfileDriver> firstFailed;
        for (const std::string& candidate : _automaticCandidates(LocalMachineKernelVersion())) {
            bool initialised = false;
            // Both tests are needed: _makeDefaultDriver() returns true once the driver is loaded,
            // even if its init() failed.
            if (_makeDefaultDriver(candidate, initialised) && initialised) return true;
            // A listed candidate is in defaultDriver_ by now even if its load failed, while an
            // unlisted one leaves it empty. So if perf is not listed and qlprofile fails to load,
            // qlprofile is the one remembered.
            if (!firstFailed) firstFailed = defaultDriver_;
            defaultDriver_.reset();
        }
        bool initialised = false;
        // The unknown id is listed only when discovery found no driver. The placeholder then
        // becomes the default, but since its load() fails the result is still false.
        const bool placeholder = _makeDefaultDriver(QL_PROFILE_DRIVER_ID_UNKNOWN, initialised);
        if (!defaultDriver_) defaultDriver_ = firstFailed;
        return placeholder;
    }
    bool initialised = false;
    return _makeDefaultDriver(id, initialised);
}

// Makes a listed driver the default and loads it. The result tells whether it is loaded, and
// initialised separately whether init() succeeded. The caller holds the choice lock.
bool QLProfileDriver::_makeDefaultDriver(const std::string& id, bool& initialised) {
    initialised = false;
    // Looked up before anything is unloaded, so a mistyped id leaves the
    // loaded default working.
    boost::shared_ptr<QLProfileDriver> chosen;
    for (const boost::shared_ptr<QLProfileDriver>& driver : availDrivers_) {
        if (driver->identifier() == id) {
            chosen = driver;
            break;
        }
    }
    if (!chosen) {
        QL_LOG_DEBUG("failed to set profile driver to '" << id << "'");
        return false;
    }
    // Unloads every loaded driver, the chosen one too, so that it starts afresh. If it remains
    // loaded after this, the load below is skipped and init() still runs.
    for (const boost::shared_ptr<QLProfileDriver>& driver : availDrivers_)
        if (driver->isLoaded()) driver->unload();
    // Set before loading, so a driver whose load fails is the default even though the result is
    // false. The automatic choice depends on this to remember its first failure.
    defaultDriver_ = chosen;
    if (!chosen->isLoaded() && !chosen->load(std::vector<std::string>())) {
        QL_LOG_DEBUG("failed to set profile driver to '" << id << "'");
        return false;
    }
    initialised = chosen->init();
    QL_LOG_DEBUG("set profile driver to '" << id << "'");
    return true;
}

// The first call may run discovery and load a driver. The reference is to the shared pointer
// itself, so a later choice changes what it points to.
const boost::shared_ptr<QLProfileDriver>& QLProfileDriver::defaultDriver() {
    std::lock_guard<std::recursive_mutex> lock(ChoiceLock());
    if (!defaultDriver_) availableDrivers();
    return defaultDriver_;
}

// Gives an empty string when there is no default driver.
std::string QLProfileDriver::defaultDriverId() {
    const boost::shared_ptr<QLProfileDriver>& driver = defaultDriver();
    return driver ? driver->identifier() : std::string();
}

std::ostream& operator<<(std::ostream& os, const QLProfileDriver& driver) {
    driver.getDescription(os);
    return os;
}

// An empty pointer prints nothing, so an optional driver can be streamed without a test.
std::ostream& operator<<(std::ostream& os, const boost::shared_ptr<QLProfileDriver>& driver) {
    if (driver) driver->getDescription(os);
    return os;
}

}  // namespace Quellora
