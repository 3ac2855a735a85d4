/*
 * Controls a kernel profiling driver through its control files and through an init script that
 * loads and unloads it. load() runs the script and then init(), which reads the processor type,
 * word size, clock rates and number of counters and writes the default buffer sizes. setup() then
 * programs the timer or the counters for the session's trigger, and shutdown() takes back the idle
 * polling. The buffer functions depend on the word size read in init(), and setup() on the
 * counters created there. getConfigErrors() checks the trigger against the same events that
 * setup() places.
 */
#include "QLProfile/QLProfileDriverLinux.h"

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <iomanip>
#include <map>
#include <sstream>

#include "QLCore/Internal/QLTextScanner.h"
#include "QLCore/QLEffectiveUser.h"
#include "QLCore/QLInstallLayout.h"
#include "QLCore/QLLogging.h"
#include "QLCore/QLPlatform.h"
#include "QLCore/QLSoftwareInfoLinux.h"
#include "QLCore/QLSystemInfoLinux.h"
#include "QLProfile/QLProfileErrorIds.h"
#include "QLProfile/QLSessionConfig.h"
#include "QLDriverScriptLinux.h"

namespace Quellora {

namespace {

const char* const ModprobePath = "/sbin/modprobe";
// Written to backtrace_depth when call stacks are wanted; a depth of 0 read back from there counts
// as no call stacks.
constexpr uint64_t CallstackDepth = 512;
// Kernels from this release on offer call stacks for OS-timer samples.
const char* const OsTimeCallstacksKernel = "2.6.38";
const char* const WarningIndent = "         ";

// The whole line as an unsigned decimal number (blanks around it allowed);
// anything else, a number too large for 64 bits included, is 0.
uint64_t parseValue(const std::string& text) {
    QLTextScanner scanner(text);
    uint64_t value = 0;
    if (!scanner.number(value) || !scanner.atEnd()) return 0;
    return value;
}

}  // namespace

// Both unit sizes start at 0, so the buffer sizes read back as 0 bytes and cannot be written until
// the units are set.
QLProfileDriverLinux::QLProfileDriverLinux(const std::string& identifier, const std::string& root)
    : QLProfileDriver(identifier),
      driverFilesystem(new QLDriverFilesystem(root)),
      wordSize(0),
      cpuBufferEntrySize(0),
      initialised(false) {}

QLProfileDriverLinux::~QLProfileDriverLinux() = default;

std::string QLProfileDriverLinux::initScriptPath() const { return GetEtcDirectory() + "/init.d/" + name(); }

// The presence of cpu_type stands for a loaded driver. load(), unload() and init() rely on this
// test and ask it anew each time, so a driver loaded or unloaded by someone else is noticed.
bool QLProfileDriverLinux::isLoaded() const { return FileExists(driverFilesystem->root() + "/cpu_type"); }

// --- control-file values ---------------------------------------------------

uint64_t QLProfileDriverLinux::_readValue(const std::string& name) const {
    // An absent file, a failed read and a text that is no number all give 0, so a caller cannot
    // tell them from a stored 0.
    if (!driverFilesystem || !driverFilesystem->exists(name)) return 0;
    std::string text;
    if (!driverFilesystem->readString(name, text)) return 0;
    return parseValue(text);
}

// An absent file is passed over without a message, and the outcome of the write is not returned.
// Callers that must know what took effect read the value back, as _writeBufferConfig() and
// setCollectCallstacks() do.
void QLProfileDriverLinux::_writeValue(const std::string& name, uint64_t value) const {
    if (!driverFilesystem || !driverFilesystem->exists(name)) return;
    driverFilesystem->writeInt<uint64_t>(name, value);
}

// Converts bytes to whole units, rounding down: with a unit of 8, both 1000 and 1001 bytes give
// 125. A unit of 0, which both unit sizes have after construction, is refused because the division
// would be undefined; units is then left untouched.
bool QLProfileDriverLinux::_toUnits(uint64_t bytes, uint64_t unit, uint64_t& units) const {
    if (unit == 0) {
        QL_LOG_ERROR("[" << name() << "] invalid buffer word size");
        return false;
    }
    units = bytes / unit;
    return true;
}

uint64_t QLProfileDriverLinux::_readBufferSize() const { return _readValue("buffer_size") * wordSize; }

uint64_t QLProfileDriverLinux::_readBufferWatershed() const { return _readValue("buffer_watershed") * wordSize; }

uint64_t QLProfileDriverLinux::_readCpuBufferSize() const { return _readValue("cpu_buffer_size") * cpuBufferEntrySize; }

uint64_t QLProfileDriverLinux::_readCallstackDepth() const { return _readValue("backtrace_depth"); }

void QLProfileDriverLinux::_writeBufferSize(uint64_t bytes) const {
    uint64_t words = 0;
    // The file is looked for before the conversion, so a driver without it causes no error message
    // about the word size.
    if (driverFilesystem && driverFilesystem->exists("buffer_size") && _toUnits(bytes, wordSize, words))
        _writeValue("buffer_size", words);
}

void QLProfileDriverLinux::_writeBufferWatershed(uint64_t bytes) const {
    uint64_t words = 0;
    if (driverFilesystem && driverFilesystem->exists("buffer_watershed") && _toUnits(bytes, wordSize, words))
        _writeValue("buffer_watershed", words);
}

void QLProfileDriverLinux::_writeCpuBufferSize(uint64_t bytes) const {
    uint64_t entries = 0;
    if (driverFilesystem && driverFilesystem->exists("cpu_buffer_size") && _toUnits(bytes, cpuBufferEntrySize, entries))
        _writeValue("cpu_buffer_size", entries);
}

void QLProfileDriverLinux::_writeCallstackDepth(uint64_t depth) const { _writeValue("backtrace_depth", depth); }

// Writes only when a size differs from the record. The record holds sizes rounded down to whole
// units, so a request that is no multiple of the unit differs each time and is written again.
void QLProfileDriverLinux::setBufferConfig(uint64_t size, uint64_t watershed, uint64_t cpuSize) {
    uint64_t currentSize = 0, currentWatershed = 0, currentCpuSize = 0;
    getBufferConfig(currentSize, currentWatershed, currentCpuSize);
    if (size == currentSize && watershed == currentWatershed && cpuSize == currentCpuSize) return;
    _writeBufferConfig(size, watershed, cpuSize);
}

// Writes all three sizes and then records what the driver reports, not what was asked for. With a
// word size of 8, a request for 1001 bytes writes 125 words and is recorded as 1000 bytes.
void QLProfileDriverLinux::_writeBufferConfig(uint64_t size, uint64_t watershed, uint64_t cpuSize) {
    _writeBufferSize(size);
    _writeBufferWatershed(watershed);
    _writeCpuBufferSize(cpuSize);
    // The record shows what the driver holds, in whole words and entries.
    const uint64_t readSize = _readBufferSize();
    const uint64_t readWatershed = _readBufferWatershed();
    // The base class's setter has to be named here. This class's own would compare with the
    // record, which is not yet updated, and come back to this function without end whenever they
    // differ.
    QLProfileDriver::setBufferConfig(readSize, readWatershed, _readCpuBufferSize());
}

void QLProfileDriverLinux::setCollectCallstacks(bool collect) {
    if (collect == collectCallstacks()) return;
    _writeCallstackDepth(collect ? CallstackDepth : 0);
    // The setting follows the depth read back, not the request: where backtrace_depth is absent it
    // reads as 0, and asking for call stacks leaves them off.
    QLProfileDriver::setCollectCallstacks(_readCallstackDepth() != 0);
}

// --- counters --------------------------------------------------------------

void QLProfileDriverLinux::_resetCounters() {
    for (const auto& counter : counters) counter->reset();
}

void QLProfileDriverLinux::_configureCounters() {
    for (const auto& counter : counters) counter->configure();
}

// Finds the event that the session samples on. The result is null when there is no event
// configuration, when the built-in slot is empty or when the event list has no match; setup() and
// getConfigErrors() both turn that into a failure.
boost::shared_ptr<QLPerfMonEventLinux> QLProfileDriverLinux::_triggerEvent() const {
    const boost::shared_ptr<QLSessionConfig>& sessionConfig = config();
    if (!sessionConfig || !sessionConfig->eventConfig) return boost::shared_ptr<QLPerfMonEventLinux>();
    const QLPerfMonEventId& id = sessionConfig->eventConfig->triggerEvent;
    // A built-in id answers with its slot, even an empty one.
    if (id == QLPerfMonEventId::EVENT_ID_CPU_CYCLES) return cyclesEvent;
    if (id == QLPerfMonEventId::EVENT_ID_CPU_INSTRUCTIONS_COMPLETED) return instructionsEvent;
    if (id == QLPerfMonEventId::EVENT_ID_CPU_LAST_LEVEL_CACHE_MISSES) return cacheMissesEvent;
    if (id == QLPerfMonEventId::EVENT_ID_CPU_BRANCH_INSTRUCTIONS) return branchesEvent;
    if (id == QLPerfMonEventId::EVENT_ID_CPU_BRANCH_MISPREDICTS) return branchMispredictsEvent;
    // Other ids need the event list, while the built-in ones above are answered without it.
    if (!eventList) return boost::shared_ptr<QLPerfMonEventLinux>();
    return eventList->eventWithIdentifier(id);
}

// Reserves a counter for the event by filling in the counter object; setup() configures the
// counters afterwards. With mask 0x6 and counter 1 taken, counter 2 is chosen. Placed events are
// not moved, so the order of calls matters: an event with mask 0x3 takes counter 0 if it is free,
// and a later one with mask 0x1 then finds none. setup() therefore gives the trigger the first
// choice.
bool QLProfileDriverLinux::_layoutEvent(const boost::shared_ptr<QLPerfMonEventLinux>& event, uint64_t count) {
    if (!event) {
        QL_LOG_WARNING("[" << name() << "] unable to set null event");
        return false;
    }
    const uint32_t mask = event->counterSelect();
    QL_LOG_DEBUG("[" << name() << "] layout of event:" << event->id() << " count:" << count << " availableMask:0x"
                     << std::hex << mask << std::dec << " pmcCount:" << pmcCount());
    // First fit: the lowest free counter the mask allows. The mask has 32
    // bits, so counters from 32 up are never chosen.
    const uint64_t limit = std::min<uint64_t>({pmcCount(), counters.size(), 32});
    for (uint64_t i = 0; i < limit; ++i) {
        const boost::shared_ptr<QLDriverPerfMonCounter>& counter = counters[i];
        if ((mask & (1u << i)) == 0 || counter->enabled) continue;
        QL_LOG_DEBUG("[" << name() << "] placed event:" << event->id() << " on counter " << i);
        counter->event = event;
        counter->count = count;
        counter->enabled = true;
        return true;
    }
    QL_LOG_WARNING("[" << name() << "] unable to find an available counter for event:" << event->id());
    return false;
}

// --- init scripts ------------------------------------------------------------

bool QLProfileDriverLinux::_initScriptTrusted() const { return QLDriverScriptTrusted(name(), initScriptPath(), true); }

// Hands out the raw status as well as the verdict, so that load() can log the exit code of a
// failed start.
bool QLProfileDriverLinux::_runInitScript(const std::vector<std::string>& arguments, int& status) const {
    status = QLRunDriverProgram(initScriptPath(), arguments);
    return QLDriverProgramSucceeded(status);
}

// Asks modprobe for a dry run (-n), which looks the module up without loading it, and then
// requires the init script to exist and pass its check. For the OProfile driver a failed dry run
// is not final: the script alone decides.
bool QLProfileDriverLinux::isAvailable() const {
    QLEffectiveUser root(0, 0);
    std::vector<std::string> arguments = {"-n", "-q", name()};
    const boost::shared_ptr<QLSoftwareInfoLinux> software =
        boost::dynamic_pointer_cast<QLSoftwareInfoLinux>(QLSoftwareInfo::currentSoftwareInfo());
    // The modprobe of these distributions can refuse a module that is not marked as supported, and
    // the dry run would then report a module that is present as missing.
    if (software && (software->isSLES() || software->isOpenSUSE())) arguments.push_back("--allow-unsupported-modules");
    // Without modprobe at all the dry run fails like one that finds no module.
    const int status = QLRunDriverProgram(ModprobePath, arguments);
    // The exit code lies in bits 8 to 15 of the status: 0 means found, while 256 is exit code 1
    // and means not found.
    const bool found = status != -1 && ((status >> 8) & 0xff) == 0;
    if (!found && identifier() != QL_PROFILE_DRIVER_ID_LINUX_OPROFILE) {
        QL_LOG_DEBUG("[" << name() << "] " << name() << " module not found");
        return false;
    }
    const std::string script = initScriptPath();
    if (!FileExists(script)) {
        QL_LOG_DEBUG("[" << name() << "] " << name() << " module " << script << " script not found");
        return false;
    }
    if (!_initScriptTrusted()) return false;
    QL_LOG_DEBUG("[" << name() << "] " << name() << " module is available");
    return true;
}

// Loads the driver through its init script and initialises it. A driver found already loaded is
// left as it is: the arguments go unused and init() is not called on that path, so a caller that
// needs the values read there calls init() itself.
bool QLProfileDriverLinux::load(const std::vector<std::string>& arguments) {
    QLEffectiveUser root(0, 0);
    if (isLoaded()) return true;
    if (!FileExists(initScriptPath()) || !_initScriptTrusted()) return false;
    std::vector<std::string> start = {"start"};
    start.insert(start.end(), arguments.begin(), arguments.end());
    int status = -1;
    // A start that reports success but shows no control directory did not
    // load the driver either.
    if (_runInitScript(start, status) && isLoaded()) {
        QL_LOG_DEBUG("[" << name() << "] loaded " << name());
        init();
        return true;
    }
    QL_LOG_DEBUG("[" << name() << "] failed to load " << name() << " (" << QLDriverProgramExitStatus(status) << ")");
    // A start that failed halfway may leave something behind, so the script is told to stop. The
    // outcome is not looked at, since load() reports failure either way.
    int stopStatus = -1;
    _runInitScript({"stop"}, stopStatus);
    return false;
}

bool QLProfileDriverLinux::unload() {
    QLEffectiveUser root(0, 0);
    // Cleared before any return, so the next init() reads the control files anew, even when the
    // driver was already gone or the stop fails.
    initialised = false;
    if (!isLoaded()) return true;
    if (!FileExists(initScriptPath()) || !_initScriptTrusted()) return false;
    int status = -1;
    if (_runInitScript({"stop"}, status)) {
        QL_LOG_DEBUG("[" << name() << "] unloaded " << name());
        return true;
    }
    // For the OProfile driver a failed stop is told only by the return value, without a warning in
    // the log.
    if (identifier() != QL_PROFILE_DRIVER_ID_LINUX_OPROFILE)
        QL_LOG_WARNING("[" << name() << "] failed to unload " << name());
    return false;
}

// --- initialisation ----------------------------------------------------------

QLProcessor QLProfileDriverLinux::_processorFromCpuType(const std::string& text, bool& known) {
    // Names are matched whole, and several may stand for one type, as i386/core_i7 and
    // i386/nehalem do. The table is built on the first call and kept.
    static const std::map<std::string, QLProcessor> table = {
        {"i386/arch_perfmon", QLProcessor_PERFMON},
        {"i386/athlon", QLProcessor_ATHLON},
        {"i386/atom", QLProcessor_ATOM},
        {"i386/core", QLProcessor_CORE},
        {"i386/core_2", QLProcessor_CORE2},
        {"i386/core_i7", QLProcessor_NEHALEM},
        {"i386/nehalem", QLProcessor_NEHALEM},
        {"i386/p4", QLProcessor_P4},
        {"i386/p4-ht", QLProcessor_P4_HT},
        {"i386/p6_mobile", QLProcessor_PENTIUM_M},
        {"i386/pii", QLProcessor_PII},
        {"i386/piii", QLProcessor_PIII},
        {"i386/ppro", QLProcessor_P6},
        {"i386/westmere", QLProcessor_WESTMERE},
        {"x86-64/hammer", QLProcessor_ATHLON64},
        {"x86-64/athlon64", QLProcessor_ATHLON64},
        {"x86-64/family10", QLProcessor_FAMILY10},
        {"x86-64/family11h", QLProcessor_FAMILY11H},
        {"x86-64/family12h", QLProcessor_FAMILY12H},
        {"x86-64/family14h", QLProcessor_FAMILY14H},
        {"x86-64/family15h", QLProcessor_FAMILY15H},
        {"x86-64/family16h", QLProcessor_FAMILY16H},
        {"ppc/7450", QLProcessor_PPC7450},
        {"ppc/e300", QLProcessor_E300},
        {"ppc/e500", QLProcessor_E500},
        {"ppc/e500v2", QLProcessor_E500V2},
        {"ppc64/970", QLProcessor_PPC970},
        {"ppc64/970MP", QLProcessor_PPC970MP},
        {"ppc64/cell-be", QLProcessor_CELL_PPU},
        {"ppc64/ibm-compat-v1", QLProcessor_IBM_COMPAT_V1},
        {"ppc64/pa6t", QLProcessor_PA6T},
        {"ppc64/power4", QLProcessor_POWER4},
        {"ppc64/power5", QLProcessor_POWER5},
        {"ppc64/power5+", QLProcessor_POWER5_PLUS},
        {"ppc64/power5++", QLProcessor_POWER5_PLUS_PLUS},
        {"ppc64/power6", QLProcessor_POWER6},
        {"ppc64/power7", QLProcessor_POWER7},
        {"arm/armv5", QLProcessor_ARMV5},
        {"arm/armv6", QLProcessor_ARMV6},
        {"arm/armv7", QLProcessor_ARMV7},
        {"arm/armv7-ca9", QLProcessor_ARMV7},
        {"arm/armv7-common", QLProcessor_ARMV7},
        {"arm/mrvl_pj4", QLProcessor_MRVL_PJ4},
        {"arm/mpcore", QLProcessor_MPCORE},
        {"arm/xscale1", QLProcessor_XSCALE},
        {"arm/xscale2", QLProcessor_XSCALE2},
    };
    // Tells a matched name from an unmatched one, so that init() keeps the processor it already
    // has instead of replacing it with QLProcessor_UNKNOWN.
    known = false;
    // The kernel driver reports "timer" when it samples without hardware counters.
    // getConfigErrors() then admits only the OS timer trigger.
    if (text == "timer") {
        known = true;
        return QLProcessor_TIMER;
    }
    // The architecture is everything before the last separator.
    const size_t slash = text.rfind('/');
    if (slash == std::string::npos) return QLProcessor_UNKNOWN;
    const auto found = table.find(text);
    if (found == table.end()) return QLProcessor_UNKNOWN;
    known = true;
    return found->second;
}

// Reads what the loaded driver offers and writes the starting configuration. After a success,
// further calls return true without touching anything until unload() clears the flag. The order
// matters: the word size has to be read before the buffer sizes are written, as they are converted
// with it.
bool QLProfileDriverLinux::init() {
    if (!isLoaded()) return false;
    if (initialised) return true;

    std::string text;
    if (driverFilesystem->readString("cpu_type", text)) {
        bool known = false;
        const QLProcessor processor = _processorFromCpuType(text, known);
        if (known) setProcessor(processor);
    }
    // The file holds kilohertz and the frequency is kept in hertz: 2400000 becomes 2400000000.
    // Without the file the earlier frequency stays and serves the cycle counter below.
    if (driverFilesystem->exists("cpu_khz") && driverFilesystem->readString("cpu_khz", text))
        setProcessorFrequency(parseValue(text) * 1000);
    setCycleCounterFrequency(processorFrequency());
    // The word size comes from the driver, because the kernel's can differ from this program's, as
    // with a 32-bit program on a 64-bit kernel.
    if (driverFilesystem->readString("pointer_size", text)) wordSize = parseValue(text);
    // A timer frequency of 0 tells nothing: the kernel's own is taken then,
    // so the tick length stays finite.
    uint64_t timerFrequency = 0;
    if (driverFilesystem->exists("timer_freq") && driverFilesystem->readString("timer_freq", text))
        timerFrequency = parseValue(text);
    if (timerFrequency == 0) timerFrequency = QLSystemInfoLinux::hz();
    // Length of one timer tick in seconds: 250 ticks a second give 0.004. setup() divides the
    // sampling interval by it.
    setJiffy(1.0 / static_cast<double>(timerFrequency));

    uint64_t pmcs = 0;
    // A readable num_counters decides. Otherwise the entries named 0, 1, 2 and so on are counted
    // up to the first gap: with 0, 1 and 3 present the count is 2.
    if (driverFilesystem->exists("num_counters") && driverFilesystem->readString("num_counters", text)) {
        pmcs = parseValue(text);
    } else if (driverFilesystem->exists("0")) {
        while (driverFilesystem->exists(std::to_string(pmcs))) ++pmcs;
    }
    setPmcCount(pmcs);
    // Rebuilt from empty, so that position i in the list is counter i of the driver.
    // _layoutEvent() depends on this when it tests bit i of an event's mask.
    counters.clear();
    for (uint64_t i = 0; i < pmcs; ++i)
        counters.push_back(boost::shared_ptr<QLDriverPerfMonCounter>(
            new QLDriverPerfMonCounter(driverFilesystem, static_cast<int>(std::min<uint64_t>(i, INT_MAX)))));

    setTimeLimitSupported(true);
    setSampleLimitSupported(true);
    setAdaptiveIntervalSupported(true);
    setDisablePowerManagementSupported(false);
    setThreadTimeSamplingSupported(true);
    setThreadTimeCallstacksSupported(true);
    // Inside a virtual machine both triggers that use the processor's counters are reported as
    // unsupported, which leaves the OS timer.
    const bool vm = LocalMachineIsVM();
    setCpuTimeSamplingSupported(!vm);
    setCpuEventSamplingSupported(!vm);
    setOsTimeSamplingSupported(true);
    // Without backtrace_depth these three flags are not touched and keep the values they had.
    if (driverFilesystem->exists("backtrace_depth")) {
        setCpuTimeCallstacksSupported(true);
        setCpuEventCallstacksSupported(true);
        setOsTimeCallstacksSupported(CompareVersions(LocalMachineKernelVersion(), OsTimeCallstacksKernel) >= 0);
    }
    setSchedTraceSupported(false);
    setSyscallTraceSupported(false);

    uint64_t size = 0, watershed = 0, cpuSize = 0;
    getDefaultBufferConfig(size, watershed, cpuSize);
    QLProfileDriver::setBufferConfig(size, watershed, cpuSize);
    // Called directly, because setBufferConfig() would find the defaults just recorded equal to
    // the request and write nothing to the driver.
    _writeBufferConfig(size, watershed, cpuSize);

    // Written even if the setting is unchanged, since a freshly loaded driver may hold another
    // depth; setCollectCallstacks() would return early in that case. The depth read back then
    // decides the setting.
    _writeCallstackDepth(collectCallstacks() ? CallstackDepth : 0);
    const uint64_t depth = _readCallstackDepth();
    initialised = true;
    QLProfileDriver::setCollectCallstacks(depth != 0);
    return true;
}

// --- a recording -------------------------------------------------------------

bool QLProfileDriverLinux::setup() {
    // Polling keeps idle processors out of low power states. A failure here is logged but does not
    // stop the recording, which can go on with less even intervals.
    if (driverFilesystem->exists("idle_poll") && !driverFilesystem->writeString("idle_poll", "1")) {
        QL_LOG_ERROR("[" << name() << "] Unable to enable polling of idle threads.");
        QL_LOG_WARNING("[" << name()
                           << "] CPU power management could not be disabled, so samples may not be recorded at a "
                              "fixed time interval. Processors may be operating in low power state.");
    }
    // A shared pointer of its own keeps the configuration alive until setup() is done.
    const boost::shared_ptr<QLSessionConfig> sessionConfig = config();
    if (!sessionConfig) {
        QL_LOG_ERROR("no config");
        return false;
    }
    if (driverFilesystem->exists("enable_kernel")) driverFilesystem->writeString("enable_kernel", "1");
    if (driverFilesystem->exists("enable_user")) driverFilesystem->writeString("enable_user", "1");
    // Has to come before any event is placed, because _layoutEvent() passes over counters marked
    // as enabled.
    _resetCounters();

    const bool ownDriver = identifier() == QL_PROFILE_DRIVER_ID_LINUX_QLPROFILE;
    // The tick count is written for this one driver only. With any other, or without the file, the
    // OS timer trigger needs no programming here and setup() succeeds.
    const bool timerCount = ownDriver && driverFilesystem->exists("timer_count");
    const double interval = sessionConfig->timerConfig ? sessionConfig->timerConfig->interval : 0.0;
    switch (sessionConfig->trigger) {
        case QLSessionConfig::TRIGGER_TIMER_OS: {
            if (!timerCount) break;
            // Whole timer ticks per sample, at least one.
            const double ticks = interval / jiffy();
            // With a tick of 0.004 s, an interval of 0.010 s makes 2.5 ticks and is cut to 2,
            // while 0.001 s makes 0.25 and stays at 1. The upper bound is tested before the
            // conversion, because converting a double beyond the range of uint32_t is undefined.
            uint32_t n = 1;
            if (ticks >= 4294967295.0)
                n = UINT32_MAX;
            else if (ticks >= 1.0)
                n = static_cast<uint32_t>(ticks);
            if (!driverFilesystem->writeInt<uint64_t>("timer_count", n)) {
                QL_LOG_ERROR("unable to set timer count.");
                return false;
            }
            break;
        }
        case QLSessionConfig::TRIGGER_TIMER:
            // Clears a tick count that an earlier OS timer recording may have left, before a
            // counter takes over as the trigger.
            if (timerCount) driverFilesystem->writeString("timer_count", "0");
            if (!cyclesEvent) {
                QL_LOG_ERROR("null timer event");
                return false;
            }
            // The interval is given to the counter as processor cycles: 0.001 s at 2 GHz is a
            // count of 2000000.
            if (!_layoutEvent(cyclesEvent, secondsToCycles(interval))) {
                QL_LOG_ERROR("[" << name() << "] unable to layout timer event");
                return false;
            }
            _configureCounters();
            break;
        case QLSessionConfig::TRIGGER_EVENT: {
            if (timerCount) driverFilesystem->writeString("timer_count", "0");
            const boost::shared_ptr<QLPerfMonEventLinux> trigger = _triggerEvent();
            const QLEventProfileConfig* eventConfig = sessionConfig->eventConfig.get();
            if (!trigger || !eventConfig) {
                QL_LOG_ERROR("[" << name() << "] no trigger event with identifier: "
                                 << (eventConfig ? eventConfig->triggerEvent : QLPerfMonEventId()));
                return false;
            }
            if (!_layoutEvent(trigger, eventConfig->triggerCount)) {
                QL_LOG_ERROR("[" << name() << "] failed to layout trigger event: " << trigger);
                return false;
            }
            for (const QLPerfMonEventId& id : eventConfig->counterEvents) {
                const boost::shared_ptr<QLPerfMonEventLinux> event =
                    eventList ? eventList->eventWithIdentifier(id) : boost::shared_ptr<QLPerfMonEventLinux>();
                if (!event) {
                    QL_LOG_ERROR("[" << name() << "] no counter event with identifier: " << id);
                    return false;
                }
                // The count of 0 gives these events no sampling interval of their own; only the
                // trigger carries one.
                if (!_layoutEvent(event, 0)) {
                    QL_LOG_ERROR("[" << name() << "] failed to layout counter event: " << event);
                    return false;
                }
            }
            // Reached only once every event has its counter, so a failed placement returns before
            // any counter is configured.
            _configureCounters();
            break;
        }
        default: QL_LOG_ERROR("[" << name() << "] unknown trigger"); return false;
    }
    sessionConfig->printDebug();
    return true;
}

// Takes back the idle polling that setup() turned on and leaves the counters and the timer count
// as they are. Unlike in setup(), a failed write is returned as a failure, since the processors
// would go on polling.
bool QLProfileDriverLinux::shutdown() {
    if (driverFilesystem->exists("idle_poll") && !driverFilesystem->writeString("idle_poll", "0")) {
        QL_LOG_ERROR("[" << name() << "] unable to disable polling of idle threads.");
        return false;
    }
    return true;
}

// --- checks and texts --------------------------------------------------------

void QLProfileDriverLinux::getEnvironmentErrors(QLErrorManager& manager, bool append) const {
    QLProfileDriver::getEnvironmentErrors(manager, append);
    getMachineErrors(manager);
}

// Tells beforehand whether the session's trigger can be used, going by the processor type, support
// flags and events of the driver, so init() has to have run. Without a session nothing is reported
// here, whereas setup() refuses to go on.
void QLProfileDriverLinux::getConfigErrors(QLErrorManager& manager, bool append) const {
    QLProfileDriver::getConfigErrors(manager, append);
    const boost::shared_ptr<QLSessionConfig>& sessionConfig = config();
    if (!sessionConfig) return;
    const QLSessionConfig::Trigger trigger = sessionConfig->trigger;
    if (processor() == QLProcessor_TIMER && trigger != QLSessionConfig::TRIGGER_TIMER_OS) {
        manager.setErrorId(QLProfileDriverErrorTriggerNotAvailable);
        return;
    }
    boost::shared_ptr<QLPerfMonEventLinux> event;
    uint64_t count = 0;
    switch (trigger) {
        case QLSessionConfig::TRIGGER_TIMER_OS:
            if (!osTimeSamplingSupported()) manager.setErrorId(QLProfileDriverErrorIncompatibleConfig);
            return;
        // The cycles event is tested here because its limits are read after the switch.
        case QLSessionConfig::TRIGGER_TIMER:
            if (!cpuTimeSamplingSupported() || isVirtualMachine() || !cyclesEvent) {
                manager.setErrorId(QLProfileDriverErrorIncompatibleConfig);
                return;
            }
            event = cyclesEvent;
            count = secondsToCycles(sessionConfig->timerConfig ? sessionConfig->timerConfig->interval : 0.0);
            break;
        case QLSessionConfig::TRIGGER_EVENT: {
            const QLEventProfileConfig* eventConfig = sessionConfig->eventConfig.get();
            if (!cpuEventSamplingSupported() || isVirtualMachine() || !eventConfig) {
                manager.setErrorId(QLProfileDriverErrorIncompatibleConfig);
                return;
            }
            // Events of the architectural monitor run on every processor
            // that has it; others only on their own processor type.
            const QLProcessor wanted = eventConfig->processor;
            // A wanted type of architecture 0 is accepted on every processor. Otherwise
            // QLProcessor_PERFMON passes wherever the processor has that monitor, while a
            // configuration for QLProcessor_CORE2 is refused on QLProcessor_ATOM.
            if (ProcessorArchitecture(wanted) != 0 && wanted != processor() &&
                !(wanted == QLProcessor_PERFMON && ProcessorHasArchPerfMon(processor()))) {
                manager.setErrorId(QLProfileDriverErrorIncompatibleConfig);
                return;
            }
            event = _triggerEvent();
            if (!event) {
                manager.setErrorId(QLProfileDriverErrorTriggerNotAvailable);
                return;
            }
            count = eventConfig->triggerCount;
            break;
        }
        default: manager.setErrorId(QLProfileDriverErrorUnknown); return;
    }
    // The event is not null here, as both branches that get this far have tested it. Too small a
    // count only warns, too large a one is an error, and a count equal to a limit passes. With
    // minimums of 6000 and, for call stacks, 60000, a count of 10000 warns only while call stacks
    // are collected.
    if (event->minCount() > count || (collectCallstacks() && event->minCountCallStack() > count))
        manager.setWarningId(QLProfileDriverLinuxWarningTriggerIntervalTooSmall);
    if (event->maxCount() < count) manager.setErrorId(QLProfileDriverLinuxErrorTriggerIntervalTooLarge);
}

bool QLProfileDriverLinux::getErrorMessage(std::ostream& os, const std::string& errorId) const {
    if (errorId == QLProfileDriverLinuxErrorTriggerIntervalTooLarge) {
        os << "The selected sampling interval is too large.";
        return true;
    }
    return QLProfileDriver::getErrorMessage(os, errorId);
}

bool QLProfileDriverLinux::getWarningMessage(std::ostream& os, const std::string& warningId) const {
    if (warningId != QLProfileDriverLinuxWarningTriggerIntervalTooSmall)
        return QLProfileDriver::getWarningMessage(os, warningId);
    const boost::shared_ptr<QLSessionConfig>& sessionConfig = config();
    // This warning belongs to this class, so the answer is true even when there is no session or
    // event to take a limit from and nothing is written.
    if (!sessionConfig) return true;
    const bool stacks = collectCallstacks();
    const char* const first = "The selected sampling interval may cause samples to be lost due to";
    const char* const tail = stacks ? " or disable the collection of callstacks." : ".";
    if (sessionConfig->trigger == QLSessionConfig::TRIGGER_TIMER && cyclesEvent) {
        // Names the minimum that fits the current setting, so the text agrees with the check in
        // getConfigErrors().
        const uint64_t m = stacks ? cyclesEvent->minCountCallStack() : cyclesEvent->minCount();
        std::ostringstream ms;
        // Converts cycles to milliseconds with three decimals: 90000 cycles at 3 GHz appear as
        // 0.030. A separate stream is used so that the number format of os is not changed.
        ms << std::fixed << std::setprecision(3) << cyclesToSeconds(m) * 1000.0;
        os << first << "\n"
           << WarningIndent << "buffer overflow. To avoid this, set the timer interval to be greater\n"
           << WarningIndent << "than " << ms.str() << "ms" << tail;
    } else if (sessionConfig->trigger == QLSessionConfig::TRIGGER_EVENT) {
        const boost::shared_ptr<QLPerfMonEventLinux> event = _triggerEvent();
        if (event) {
            // Here the limit is a plain number of events, so it is written without conversion to
            // time.
            os << first << "\n"
               << WarningIndent << "buffer overflow. To avoid this, set the event interval to be greater\n"
               << WarningIndent << "than " << (stacks ? event->minCountCallStack() : event->minCount()) << tail;
        }
    }
    return true;
}

}  // namespace Quellora
