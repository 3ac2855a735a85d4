/*
 * Runs the perf command line tool as a profiling back end. The constructor picks a root-owned
 * binary from fixed directories, tries it once and takes two feature flags from the kernel
 * release. load() hands over to init(), which sets the capabilities, makes sure debugfs is mounted
 * and lets _loadEvents() parse the output of "perf list". That fills the event table and five
 * members with perf's own ids for the built-in events, which triggerEvent() returns in place of
 * the session's generic id. unload() clears both state flags, so the next load() goes through
 * init() again.
 */
#include "QLProfile/QLProfileDriverLinuxPerf.h"

#include <sys/mount.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include <boost/unordered_map.hpp>

#include "Linux/QLTrustedPath.h"
#include "QLCore/Internal/QLProcFileReader.h"
#include "QLCore/Internal/QLRunProgramAsRoot.h"
#include "QLCore/Internal/QLTextScanner.h"
#include "QLCore/QLEffectiveUser.h"
#include "QLCore/QLLogging.h"
#include "QLCore/QLPlatform.h"
#include "QLCore/QLProcessManager.h"
#include "QLCore/QLSoftwareInfoLinux.h"
#include "QLCore/QLSystemInfoLinux.h"
#include "QLProfile/QLEventProfileConfig.h"
#include "QLProfile/QLSessionConfig.h"

namespace Quellora {

namespace {

// Both switches are read once, while static objects are constructed, so a later change of the
// environment has no effect. Only presence counts: a value of "0" switches the driver off just as
// "1" does.
const bool DisablePerfDriver = std::getenv("QL_DISABLE_PERF_DRIVER") != nullptr;
const bool DisablePerfVersionCheck = std::getenv("QL_DISABLE_PERF_VERSION_CHECK") != nullptr;

const char* const DebugfsMountPoint = "/sys/kernel/debug";
// Lies below the debugfs mount point, so init() can look for it only after mounting; when it is
// absent, system call tracing is turned off.
const char* const RawSyscallsDirectory = "/sys/kernel/debug/tracing/events/raw_syscalls";

// perf's names for each built-in event, in the order they are looked for.
struct PerfEventAliases {
    // Held by address, so that the table can be built without reading the id objects, whatever the
    // order in which static objects are constructed.
    const QLPerfMonEventId* builtIn;
    // Ends at the first nullptr, which the loop in _loadEvents() relies on: with three slots, two
    // names are the limit.
    const char* names[3];
};
// The position in this table is the key that ties things together: _loadEvents() uses it for
// found[] and for its members[] array. A new or moved row needs the same change there.
const PerfEventAliases perfEventAliases[] = {
    {&QLPerfMonEventId::EVENT_ID_CPU_CYCLES, {"cpu-cycles", "cycles", nullptr}},
    {&QLPerfMonEventId::EVENT_ID_CPU_INSTRUCTIONS_COMPLETED, {"instructions", nullptr, nullptr}},
    {&QLPerfMonEventId::EVENT_ID_CPU_LAST_LEVEL_CACHE_MISSES, {"LLC-load-misses", nullptr, nullptr}},
    {&QLPerfMonEventId::EVENT_ID_CPU_BRANCH_INSTRUCTIONS, {"branch-instructions", "branches", nullptr}},
    {&QLPerfMonEventId::EVENT_ID_CPU_BRANCH_MISPREDICTS, {"branch-misses", nullptr, nullptr}},
};
constexpr std::size_t BuiltInCount = sizeof perfEventAliases / sizeof perfEventAliases[0];

bool isNotSpace(char c) { return !QLTextScanner::isSpace(c); }
bool isDecimalDigit(char c) { return c >= '0' && c <= '9'; }

// The file system type of a line of /proc/mounts ("<device> <mount point>
// <type> <options> [<dump> [<pass>]]"), or false when the line has not that
// shape: four words, then at most two runs of digits.
bool mountLineType(std::string_view text, std::string_view& type) {
    // For "debugfs /sys/kernel/debug debugfs rw,relatime 0 0" the four words end with the options,
    // the two digit runs take "0" and "0", nothing is left, and the type is words[2], "debugfs".
    QLTextScanner line(text);
    std::string_view words[4];
    for (std::size_t i = 0; i < 4; ++i) {
        if (i > 0 && line.skipSpace() == 0) return false;
        words[i] = line.run(isNotSpace);
        if (words[i].empty()) return false;
    }
    // Either number may be missing, since skipping spaces and running over digits may both consume
    // nothing. Anything else, such as a third number, stays in rest() and rejects the line.
    for (int i = 0; i < 2; ++i) {
        line.skipSpace();
        line.run(isDecimalDigit);
    }
    if (!line.rest().empty()) return false;
    // A view into the caller's text, usable only as long as that text is. It is left untouched
    // when the line is rejected.
    type = words[2];
    return true;
}

// The name and kind of an event in a line of "perf list" ("  <name> [OR
// <alias>] [<kind> event]"), or false when the line names none. The name is
// the longest word that leaves a "[<kind> event]" after it, the kind ends
// at the first ']' after the '[' that follows the name.
bool eventLineNameAndKind(const std::string& text, std::string& name, std::string& kind) {
    // In "  cpu-cycles OR cycles [Hardware event]" the word starts at 2 and ends at 12. The first
    // '[' after it opens "Hardware event", so the name is "cpu-cycles" and the kind "Hardware";
    // the alias is passed over.
    QLTextScanner line(text);
    line.skipSpace();
    // The offset is worked out from what the scanner has left, because the searches below need
    // positions in the whole string.
    const std::size_t start = text.size() - line.rest().size();
    const std::size_t wordEnd = start + line.run(isNotSpace).size();
    if (wordEnd == start) return false;
    // Where a '[' may open the kind: the first after the whole word, then
    // each one inside the word from the last back (the name ends before it).
    const auto kindAt = [&](std::size_t open) {
        // With '[' at 0, "[Hardware event]" closes at 15, and the kind is the 15 - 6 - 1 = 8
        // characters from 1 on. The length test demands at least one character of kind, so "[
        // event]" fails, and "[Raw hardware event descriptor]" fails on the suffix.
        const std::size_t close = text.find(']', open + 1);
        static constexpr std::string_view Suffix = " event";
        if (close == std::string::npos || close < open + 1 + Suffix.size() + 1) return false;
        if (std::string_view(text).substr(close - Suffix.size(), Suffix.size()) != Suffix) return false;
        kind = text.substr(open + 1, close - Suffix.size() - (open + 1));
        return true;
    };
    const std::size_t after = text.find('[', wordEnd);
    if (after != std::string::npos && kindAt(after)) {
        name = text.substr(start, wordEnd - start);
        return true;
    }
    // Handles a name with no space before the bracket: in "name[Software event]" the first word is
    // "name[Software", and the '[' inside it splits off "name". Stopping above start keeps the
    // name from being empty.
    for (std::size_t open = wordEnd - 1; open > start; --open) {
        if (text[open] == '[' && kindAt(open)) {
            name = text.substr(start, open - start);
            return true;
        }
    }
    return false;
}

// Takes a status in wait format, with the exit code in bits 8 to 15: 0 passes, 256 is exit code 1
// and fails, and so does -1.
bool exitedWithZero(int status) { return status != -1 && ((status >> 8) & 0xff) == 0; }

}  // namespace

bool QLProfileDriverLinuxPerf::disabledByEnvironment() { return DisablePerfDriver; }

bool QLProfileDriverLinuxPerf::versionCheckDisabled() { return DisablePerfVersionCheck; }

// The order is the order of preference. The list is fixed instead of coming from PATH, so the
// caller's environment has no say in which binary is run as root.
const std::vector<std::string>& QLProfileDriverLinuxPerf::perfSearchDirectories() {
    static const std::vector<std::string> directories = {"/usr/bin", "/usr/sbin", "/usr/local/bin"};
    return directories;
}

// Release 2.6.35, for instance, supports filters and counts as reliable, still needs the overwrite
// flag, and has no OS time callstacks.
QLProfileDriverLinuxPerf::KernelGates QLProfileDriverLinuxPerf::_kernelGates(const std::string& release) {
    KernelGates gates;
    gates.filterSupported = CompareVersions(release, "2.6.33") >= 0;
    gates.forceOverwriteNeeded = CompareVersions(release, "2.6.36") < 0;
    gates.perfReliable = CompareVersions(release, "2.6.34") >= 0;
    gates.osTimeCallstacksSupported = CompareVersions(release, "2.6.38") >= 0;
    return gates;
}

// One of the three is enough. RHEL 6 has to be named separately because its kernel calls itself
// 2.6.32, which the number alone would turn down.
bool QLProfileDriverLinuxPerf::_kernelVersionAccepted(const KernelGates& gates, bool versionCheckDisabled,
                                                      bool isRHEL6) {
    return versionCheckDisabled || gates.perfReliable || isRHEL6;
}

QLProfileDriverLinuxPerf::QLProfileDriverLinuxPerf(const std::string& identifier)
    : QLProfileDriver(identifier),
      filterSupported(false),
      forceOverwriteNeeded(false),
      loaded(false),
      initialized(false) {
    QLEffectiveUser root(0, 0);
    // The first trusted perf of the fixed directories; one that others could
    // replace is never run as root.
    for (const std::string& directory : perfSearchDirectories()) {
        const std::string candidate = directory + "/perf";
        // A directory without an executable perf is passed over silently; one whose perf is
        // refused is logged, and the search goes on with the next.
        if (!FileCanExecute(candidate)) continue;
        if (!IsTrustedRootProgram(candidate)) {
            QL_LOG_ERROR("[" << name() << "] refusing to run " << candidate
                             << ": not owned by root or writable by group or others");
            continue;
        }
        perfPath = candidate;
        break;
    }
    if (!perfPath.empty()) {
        // A trial run of the one candidate chosen. If it fails, perfPath becomes empty and no
        // further directory is tried; isAvailable() and _loadEvents() take an empty path to mean
        // that there is no perf.
        const int status = QLProcessManager::defaultManager().run(perfPath, {"--version"}, GetTempDirectory());
        if (!exitedWithZero(status)) {
            QL_LOG_DEBUG("'perf' command line tool found but not working: " << perfPath);
            perfPath.clear();
        } else {
            QL_LOG_DEBUG("'perf' command line tool found: " << perfPath);
        }
    }
    // Only two of the four gates are stored; init() and isAvailable() compute the others again
    // when they need them.
    const KernelGates gates = _kernelGates(LocalMachineKernelVersion());
    filterSupported = gates.filterSupported;
    forceOverwriteNeeded = gates.forceOverwriteNeeded;
}

QLProfileDriverLinuxPerf::~QLProfileDriverLinuxPerf() = default;

boost::shared_ptr<QLProfileDriverLinuxPerf>& QLProfileDriverLinuxPerf::defaultDriver() {
    // Made once, also when several threads ask first at the same time.
    static boost::shared_ptr<QLProfileDriverLinuxPerf> driver(
        new QLProfileDriverLinuxPerf(QL_PROFILE_DRIVER_ID_LINUX_PERF));
    return driver;
}

bool QLProfileDriverLinuxPerf::isAvailable() const {
    QLEffectiveUser root(0, 0);
    const std::string prefix = "[" + name() + "] " + name();
    if (DisablePerfDriver) {
        QL_LOG_DEBUG(prefix << " driver disabled by environment variable");
        return false;
    }
    // Looked at again although the constructor checked it, since the binary may have been removed
    // since then.
    if (perfPath.empty() || !FileExists(perfPath) || !FileCanExecute(perfPath)) {
        QL_LOG_DEBUG(prefix << " driver disabled - perf executable not found");
        return false;
    }
    // One of these files is enough to show kernel support; perf_counter_paranoid is the older name
    // of the first.
    if (!FileExists("/proc/sys/kernel/perf_event_paranoid") && !FileExists("/proc/sys/kernel/perf_counter_paranoid") &&
        !FileExists("/sys/devices/system/cpu/perf_events")) {
        QL_LOG_DEBUG(prefix << " driver disabled - kernel support not configured");
        return false;
    }
    if (!DisablePerfVersionCheck) {
        const std::string& release = LocalMachineKernelVersion();
        const KernelGates gates = _kernelGates(release);
        bool rhel6 = false;
        // The distribution is asked for only when the release number alone would not pass. If the
        // software info is not the Linux type, the cast yields null and the answer stays false.
        if (!gates.perfReliable) {
            const boost::shared_ptr<QLSoftwareInfoLinux> software =
                boost::dynamic_pointer_cast<QLSoftwareInfoLinux>(QLSoftwareInfo::currentSoftwareInfo());
            rhel6 = software && software->isRHEL6();
        }
        if (!_kernelVersionAccepted(gates, false, rhel6)) {
            QL_LOG_DEBUG(prefix << " disabled - perf support is too buggy before Linux kernel 2.6.34 (on kernel "
                                << release << ")");
            return false;
        }
    }
    return true;
}

bool QLProfileDriverLinuxPerf::load(const std::vector<std::string>&) {
    if (!loaded) {
        // Has to come before init(), which returns at once while isLoaded() is false.
        loaded = true;
        init();
    }
    return true;
}

bool QLProfileDriverLinuxPerf::init() {
    if (!isLoaded()) return false;
    if (initialized) return true;

    // The length of one clock tick in seconds: 100 ticks a second give 0.01.
    setJiffy(1.0 / static_cast<double>(QLSystemInfoLinux::hz()));
    setTimeLimitSupported(true);
    setSampleLimitSupported(false);
    setAdaptiveIntervalSupported(false);
    setDisablePowerManagementSupported(false);
    setThreadTimeSamplingSupported(true);
    setCpuTimeSamplingSupported(true);
    setCpuEventSamplingSupported(true);
    setOsTimeSamplingSupported(true);
    setThreadTimeCallstacksSupported(true);
    setCpuTimeCallstacksSupported(true);
    setCpuEventCallstacksSupported(true);
    setOsTimeCallstacksSupported(_kernelGates(LocalMachineKernelVersion()).osTimeCallstacksSupported);
    setSchedTraceSupported(true);
    // Provisional: withdrawn below if the raw_syscalls directory does not exist once debugfs is
    // mounted.
    setSyscallTraceSupported(filterSupported);

    if (!_mountDebugfs()) return false;
    if (!DirectoryExists(RawSyscallsDirectory)) setSyscallTraceSupported(false);
    if (!_loadEvents()) return false;
    // Set only after every step has succeeded, so calling init() again after a failure repeats the
    // whole sequence.
    initialized = true;
    return true;
}

bool QLProfileDriverLinuxPerf::_isDebugfsMounted() { return _debugfsListedIn("/proc/mounts"); }

bool QLProfileDriverLinuxPerf::_debugfsListedIn(const std::string& mountsFile) {
    QLProcFileReader mounts(mountsFile.c_str());
    std::string_view line;
    std::string_view type;
    while (mounts.nextLine(line)) {
        if (!line.empty() && line.front() == '#') continue;
        // Only the type is compared, so a debugfs mounted at another place counts too. The tracing
        // directory is still looked for under the fixed path.
        if (mountLineType(line, type) && type == "debugfs") return true;
    }
    return false;
}

bool QLProfileDriverLinuxPerf::_mountDebugfs() {
    QLEffectiveUser root(0, 0);
    if (_isDebugfsMounted()) return true;
    if (!DirectoryExists(DebugfsMountPoint)) {
        QL_LOG_DEBUG("unable to mount debugfs - mountpoint " << DebugfsMountPoint << " does not exist");
        return false;
    }
    // debugfs has no backing device, hence the null source. errno is copied first thing on failure
    // because the logging calls may overwrite it.
    if (::mount(nullptr, DebugfsMountPoint, "debugfs", 0, nullptr) != 0) {
        const int error = errno;
        QL_LOG_ERROR("failed to mount debugfs - " << std::strerror(error));
        return false;
    }
    // Reads the mount table again, so that success means the mount is really listed.
    return _isDebugfsMounted();
}

bool QLProfileDriverLinuxPerf::_loadEvents() {
    QLEffectiveUser root(0, 0);
    // Old events and members are dropped before the first early return: with no perf, nothing from
    // a previous load stays behind.
    clearEvents();
    for (QLPerfMonEventId* member :
         {&cyclesEvent, &instructionsEvent, &cacheMissesEvent, &branchesEvent, &branchMissesEvent})
        *member = QLPerfMonEventId();
    if (perfPath.empty()) return false;

    boost::unordered_map<std::string, std::size_t> aliases;
    // Both spellings lead to the same row: "cpu-cycles" and "cycles" each map to 0.
    for (std::size_t i = 0; i < BuiltInCount; ++i)
        for (const char* const* name = perfEventAliases[i].names; *name; ++name) aliases[*name] = i;
    QLPerfMonEventId found[BuiltInCount];

    // Without a shell: the output arrives in pieces of at most 511
    // characters, each a line or part of one; errors join the output.
    // The child runs as root with a fixed environment (LC_ALL=C), so the
    // list is printed in the shape read here whoever the caller is.
    RunProgramOptions options;
    options.joinStandardError = true;
    const bool started = RunProgram(perfPath, {perfPath, "list"}, options, [&](const std::string& piece) {
        std::string perfName, type;
        if (!eventLineNameAndKind(piece, perfName, type)) return;
        // Drops the other kinds that perf lists, tracepoints among them.
        if (type != "Hardware" && type != "Hardware cache" && type != "Software") return;
        const QLPerfMonEventId event(perfName, perfName, type);
        addEvent(event);
        const auto alias = aliases.find(perfName);
        // If several lines match names of one row, the last one printed is kept.
        if (alias != aliases.end()) found[alias->second] = event;
    });
    // This covers only a false result from RunProgram. A run in which no line passes the filter
    // still succeeds, with an empty event table.
    if (!started) return false;

    // Same order as perfEventAliases, because found[i] is copied to members[i].
    QLPerfMonEventId* const members[BuiltInCount] = {&cyclesEvent, &instructionsEvent, &cacheMissesEvent,
                                                     &branchesEvent, &branchMissesEvent};
    for (std::size_t i = 0; i < BuiltInCount; ++i) {
        if (found[i].identifier().empty()) continue;
        *members[i] = found[i];
        // The built-in id joins the perf name that the callback added, so it is offered only if
        // this perf lists a matching event.
        addEvent(*perfEventAliases[i].builtIn);
    }
    return true;
}

bool QLProfileDriverLinuxPerf::setup() { return isLoaded(); }

bool QLProfileDriverLinuxPerf::shutdown() { return isLoaded(); }

// The event table and the event members keep their contents until the next _loadEvents().
bool QLProfileDriverLinuxPerf::unload() {
    initialized = false;
    if (isLoaded()) loaded = false;
    return true;
}

bool QLProfileDriverLinuxPerf::isLoaded() const { return loaded; }

void QLProfileDriverLinuxPerf::getEnvironmentErrors(QLErrorManager& manager, bool append) const {
    QLProfileDriver::getEnvironmentErrors(manager, append);
    getMachineErrors(manager);
}

void QLProfileDriverLinuxPerf::getConfigErrors(QLErrorManager& manager, bool append) const {
    QLProfileDriver::getConfigErrors(manager, append);
}

bool QLProfileDriverLinuxPerf::getErrorMessage(std::ostream& os, const std::string& errorId) const {
    return QLProfileDriver::getErrorMessage(os, errorId);
}

bool QLProfileDriverLinuxPerf::getWarningMessage(std::ostream& os, const std::string& warningId) const {
    return QLProfileDriver::getWarningMessage(os, warningId);
}

const std::string& QLProfileDriverLinuxPerf::perfBinaryPath() const { return perfPath; }

bool QLProfileDriverLinuxPerf::isFilterSupported() const { return filterSupported; }

bool QLProfileDriverLinuxPerf::needsForceOverwriteFlag() const { return forceOverwriteNeeded; }

// Returns a reference to a member, to the session's own config or to the null id, so it must not
// be kept past a reload or a change of config.
const QLPerfMonEventId& QLProfileDriverLinuxPerf::triggerEvent() const {
    const boost::shared_ptr<QLSessionConfig>& sessionConfig = config();
    if (!sessionConfig) return QLPerfMonEventId::EVENT_ID_NULL;
    if (!sessionConfig->eventConfig) return QLPerfMonEventId::EVENT_ID_NULL;
    const QLPerfMonEventId& id = sessionConfig->eventConfig->triggerEvent;
    // The member is an empty id if "perf list" did not show the event.
    if (id == QLPerfMonEventId::EVENT_ID_CPU_CYCLES) return cyclesEvent;
    if (id == QLPerfMonEventId::EVENT_ID_CPU_INSTRUCTIONS_COMPLETED) return instructionsEvent;
    if (id == QLPerfMonEventId::EVENT_ID_CPU_LAST_LEVEL_CACHE_MISSES) return cacheMissesEvent;
    if (id == QLPerfMonEventId::EVENT_ID_CPU_BRANCH_INSTRUCTIONS) return branchesEvent;
    if (id == QLPerfMonEventId::EVENT_ID_CPU_BRANCH_MISPREDICTS) return branchMissesEvent;
    // Other ids, such as the perf names that _loadEvents() added, need no translation.
    return id;
}

}  // namespace Quellora
