/*
 * Adapts QLProfileDriverLinux to the control directory /dev/qlprofile, adding its own availability
 * checks, buffer defaults and event lists. isAvailable() rules out the environment switch and Xen
 * kernels before it asks the base class. init() lets the base class go first and then, if there
 * are no events yet, calls _loadEvents(). That function gets processor types from
 * _eventListCandidates(), turns each into a file name and unarchives the first list it can open,
 * which supplies the event table and the pointers to five common events.
 */
#include "QLProfile/QLProfileDriverLinuxQLProfile.h"

#include <sys/utsname.h>

#include <cstdlib>
#include <fstream>

#include "QLCore/QLEffectiveUser.h"
#include "QLCore/QLInstallLayout.h"
#include "QLCore/QLLogging.h"
#include "QLCore/QLPlatform.h"
#include "QLCore/QLUnarchiver.h"

namespace Quellora {

namespace {

// Read once during static construction; being set at all is what counts, whatever the value.
const bool DisableQLProfileDriver = std::getenv("QL_DISABLE_QLPROFILE_DRIVER") != nullptr;

const char* const ControlRoot = "/dev/qlprofile";

}  // namespace

bool QLProfileDriverLinuxQLProfile::disabledByEnvironment() { return DisableQLProfileDriver; }

const boost::shared_ptr<QLProfileDriverLinuxQLProfile>& QLProfileDriverLinuxQLProfile::defaultDriver() {
    static const boost::shared_ptr<QLProfileDriverLinuxQLProfile> driver(
        new QLProfileDriverLinuxQLProfile(QL_PROFILE_DRIVER_ID_LINUX_QLPROFILE, ControlRoot));
    return driver;
}

QLProfileDriverLinuxQLProfile::QLProfileDriverLinuxQLProfile(const std::string& identifier, const std::string& root)
    : QLProfileDriverLinux(identifier, root) {
    cpuBufferEntrySize = 24;
}

QLProfileDriverLinuxQLProfile::~QLProfileDriverLinuxQLProfile() = default;

void QLProfileDriverLinuxQLProfile::getDefaultBufferConfig(uint64_t& size, uint64_t& watershed,
                                                           uint64_t& cpuSize) const {
    // The values are in proportion: watershed is a quarter of size (1048576 / 4 = 262144) and
    // cpuSize three quarters of watershed.
    size = 1048576;
    watershed = 262144;
    cpuSize = 196608;
}

bool QLProfileDriverLinuxQLProfile::_isXenKernelRelease(const std::string& release) {
    static const std::string suffix = "xen";
    // The length test must come first: for a release shorter than three characters the subtraction
    // would wrap around and compare() would throw. "2.6.18-8.el5xen" matches, while "xen"
    // elsewhere in the string or in capitals does not.
    return release.size() >= suffix.size() &&
           release.compare(release.size() - suffix.size(), suffix.size(), suffix) == 0;
}

bool QLProfileDriverLinuxQLProfile::isAvailable() const {
    if (DisableQLProfileDriver) {
        QL_LOG_DEBUG("[" << name() << "] " << name() << " driver disabled by environment variable");
        return false;
    }
    struct utsname system;
    // If uname fails, the structure holds nothing usable, so the Xen test is skipped and the base
    // class decides alone.
    if (::uname(&system) != 0) return QLProfileDriverLinux::isAvailable();
    if (_isXenKernelRelease(system.release)) {
        QL_LOG_DEBUG("[" << name() << "] " << name() << " driver disabled due to incompatibility with Xen kernel");
        return false;
    }
    return QLProfileDriverLinux::isAvailable();
}

bool QLProfileDriverLinuxQLProfile::init() {
    if (!QLProfileDriverLinux::init()) return false;
    // Skipped when events are already there, so a repeated init() does not read the list again.
    if (events().empty() && !_loadEvents()) return false;
    setDisablePowerManagementSupported(true);
    return true;
}

// Turns a processor name of the form "a:b" into "a-b.xml". Only the first colon is replaced, and a
// name without one just gets the extension.
std::string QLProfileDriverLinuxQLProfile::_eventListFileName(QLProcessor processor) {
    std::string name = ProcessorToString(processor);
    const std::size_t colon = name.find(':');
    if (colon != std::string::npos) name[colon] = '-';
    return name + ".xml";
}

// Builds the list from the most specific type to the most general, and _loadEvents() walks it
// backwards. Local type A with a driver type B that has arch perfmon gives A, B, PERFMON, tried as
// PERFMON, B, A. The order is therefore part of the contract between the two.
std::vector<QLProcessor> QLProfileDriverLinuxQLProfile::_eventListCandidates(QLProcessor local, QLProcessor driver) {
    static const char* const Prefix = "[qlprofile] ";
    std::vector<QLProcessor> candidates;
    if (local == QLProcessor_UNKNOWN) {
        QL_LOG_WARNING(Prefix << "local processor type is unknown");
    } else {
        QL_LOG_DEBUG(Prefix << "local processor type: " << ProcessorToString(local));
        candidates.push_back(local);
    }
    // Architecture 0 means that the driver names no real processor. Timer mode is an expected case
    // and logged quietly, anything else is a warning, and neither adds a candidate.
    if (ProcessorArchitecture(driver) == 0) {
        if (driver == QLProcessor_TIMER)
            QL_LOG_DEBUG(Prefix << "driver is in timer mode");
        else
            QL_LOG_WARNING(Prefix << "driver processor type is unknown");
    } else if (driver != local) {
        QL_LOG_DEBUG(Prefix << "driver processor type: " << ProcessorToString(driver));
        // Reached only when the type differs from the local one, so the same file is not tried
        // twice.
        candidates.push_back(driver);
    }
    // Asked of the driver's type, not the local one.
    if (ProcessorHasArchPerfMon(driver)) {
        QL_LOG_DEBUG(Prefix << "arch perfmon is supported");
        candidates.push_back(QLProcessor_PERFMON);
    } else {
        QL_LOG_DEBUG(Prefix << "arch perfmon is not supported");
    }
    return candidates;
}

bool QLProfileDriverLinuxQLProfile::_loadEvents() {
    QLEffectiveUser root(0, 0);
    const std::string prefix = "[" + name() + "] ";
    // The trailing slash is needed, as the file name is appended directly.
    const std::vector<std::string> directories = {GetShareDirectory() + "/events/"};

    // Everything is cleared before the first return, so a failed load leaves no events or pointers
    // from an earlier one.
    eventList.reset();
    cyclesEvent.reset();
    instructionsEvent.reset();
    cacheMissesEvent.reset();
    branchesEvent.reset();
    branchMispredictsEvent.reset();
    clearEvents();

    const std::vector<QLProcessor> candidates = _eventListCandidates(LocalMachineProcessorType(), processor());
    // Happens when the local type is unknown and the driver's type adds nothing either.
    if (candidates.empty()) {
        QL_LOG_WARNING(prefix << "valid processor type not detected - unable to load event list");
        return false;
    }
    for (const std::string& directory : directories) {
        if (!FileExists(directory)) continue;
        // The most general list first: the architectural monitor's, then
        // the driver's type, then the local one.
        for (auto candidate = candidates.rbegin(); candidate != candidates.rend(); ++candidate) {
            const std::string path = directory + _eventListFileName(*candidate);
            if (!FileExists(path)) {
                QL_LOG_DEBUG(prefix << "event list not found at " << path);
                continue;
            }
            QL_LOG_DEBUG(prefix << "found event list at " << path);
            std::ifstream file(path.c_str(), std::ios::in | std::ios::binary);
            if (!file.is_open()) {
                QL_LOG_WARNING(prefix << "failed to open event list " << path);
                continue;
            }
            // A document that does not read throws; nothing of it is kept.
            boost::shared_ptr<QLPerfMonEventListLinux> list;
            {
                // The inner scope drops this reference to the unarchiver before the stream it
                // reads from is closed. An exception from here leaves the whole function, so the
                // remaining candidates are not tried.
                boost::shared_ptr<QLUnarchiver> unarchiver = QLUnarchiver::createUnarchiver(file);
                unarchiver->decodeObjectForKey("EventList", list);
                unarchiver->finishDecoding();
            }
            file.close();
            // Assigned only after decoding has finished; until then the member stays empty from
            // the reset above.
            eventList = list;
            for (const boost::shared_ptr<QLPerfMonEventLinux>& event : eventList->events()) addEvent(event->id());
            cyclesEvent = eventList->eventWithIdentifier(QLPerfMonEventId::EVENT_ID_CPU_CYCLES);
            instructionsEvent = eventList->eventWithIdentifier(QLPerfMonEventId::EVENT_ID_CPU_INSTRUCTIONS_COMPLETED);
            cacheMissesEvent = eventList->eventWithIdentifier(QLPerfMonEventId::EVENT_ID_CPU_LAST_LEVEL_CACHE_MISSES);
            branchesEvent = eventList->eventWithIdentifier(QLPerfMonEventId::EVENT_ID_CPU_BRANCH_INSTRUCTIONS);
            branchMispredictsEvent = eventList->eventWithIdentifier(QLPerfMonEventId::EVENT_ID_CPU_BRANCH_MISPREDICTS);
            QL_LOG_DEBUG(prefix << "loaded event list at " << path);
            // Lists are not merged: a more specific one is read only if the more general files are
            // missing or cannot be opened.
            return true;
        }
    }
    QL_LOG_WARNING(prefix << "failed to find event list");
    return false;
}

}  // namespace Quellora
