/*
 * Switches the kernel's oprofile driver between timer and event mode and builds the list of CPU
 * events from oprofile's text description files. A session's trigger picks the mode in setConfig,
 * and _setMode then unloads, loads and initializes the driver again in that order. In event mode
 * init finds the description directory and the CPU type, which must both be known before
 * _loadEvents runs. Unit masks are parsed before events because an event refers to its masks by
 * name. A failed mode switch is remembered in two flags, which later setConfig calls and the error
 * reports consult.
 */
#include "QLProfile/QLProfileDriverLinuxOprofile.h"

#include <fcntl.h>

#include <cstdlib>
#include <iomanip>
#include <map>
#include <sstream>
#include <string_view>

#include <boost/algorithm/string/trim.hpp>
#include <boost/unordered_map.hpp>

#include "QLCore/Internal/QLFileDescriptor.h"
#include "QLCore/Internal/QLTextScanner.h"
#include "QLCore/QLEffectiveUser.h"
#include "QLCore/QLLogging.h"
#include "QLCore/QLPlatform.h"
#include "QLProfile/QLProfileErrorIds.h"
#include "QLProfile/QLSessionConfig.h"

namespace Quellora {

namespace {

// Both switches are read once, during static initialization, so changing the environment later has
// no effect. Presence alone counts: a variable set to "0" or to nothing still turns its switch on.
const bool DisableOprofileDriver = std::getenv("QL_DISABLE_OPROFILE_DRIVER") != nullptr;
const bool DebugOprofileEventList = std::getenv("QL_DEBUG_OPROFILE_EVENT_LIST") != nullptr;

const char* const ControlRoot = "/dev/oprofile";
const char* const LocalEventDirectory = "/usr/local/share/oprofile";
const char* const SystemEventDirectory = "/usr/share/oprofile";
// Description files are a few hundred kilobytes; anything far larger is not
// one (a device, a runaway file) and is not read whole.
const std::size_t MaxDescriptionFileSize = 64u << 20;

// The lines of the description files, read piece by piece: each piece is
// the longest run of its kind, white space separates the pieces where the
// format has some, and the last piece takes the rest of the line.
bool isDecimalDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return isDecimalDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isNotSpace(char c) { return !QLTextScanner::isSpace(c); }

// The longest run of characters accept takes; false when there is none.
bool field(QLTextScanner& line, bool (*accept)(char), std::string& out) {
    // The run is a view and is copied into out. When nothing matches, out keeps its earlier
    // content, so callers must look at the result before using it.
    const std::string_view run = line.run(accept);
    if (run.empty()) return false;
    out.assign(run);
    return true;
}

// Separators are mandatory where this is used; where blanks are optional, the matchers call
// skipSpace directly and ignore its count.
bool spaces(QLTextScanner& line) { return line.skipSpace() > 0; }

// A hexadecimal number with its "0x" or "0X".
bool hexNumber(QLTextScanner& line, std::string& number) {
    // The view is taken before the prefix is skipped, so the result can include it. For "0x3c
    // counters:" the run of digits has length 2 and the first 2 + 2 characters, "0x3c", are kept,
    // which lets cNumber detect base 16 later.
    const std::string_view from = line.rest();
    if (!line.skip("0x") && !line.skip("0X")) return false;
    const std::size_t digits = line.run(isHexDigit).size();
    if (digits == 0) return false;
    number.assign(from.substr(0, 2 + digits));
    return true;
}

// "include:<path>"
bool matchIncludeLine(const std::string& text, std::string& path) {
    QLTextScanner line(text);
    if (!line.skip("include:")) return false;
    // Takes the rest of the line as it is, trailing blanks included; the callers trim it before
    // using it as a path.
    path.assign(line.rest());
    return true;
}

// "name:<name> type:<type> default:<value>"
bool matchUnitMaskDefinition(const std::string& text, std::string& name, std::string& type, std::string& defaultValue) {
    QLTextScanner line(text);
    // Fields are written as they match, so a line that fails halfway may already have changed name
    // or type. The outputs mean something only when the result is true.
    if (!line.skip("name:") || !field(line, isNotSpace, name) || !spaces(line) || !line.skip("type:") ||
        !field(line, isNotSpace, type) || !spaces(line) || !line.skip("default:"))
        return false;
    defaultValue.assign(line.rest());
    return true;
}

// "<blanks>0x<value><blanks><description>"
bool matchUnitMaskValue(const std::string& text, std::string& value, std::string& description) {
    QLTextScanner line(text);
    // The leading blank is required, which keeps a number in the first column from counting as a
    // value of the current mask.
    if (!spaces(line) || !hexNumber(line, value) || !spaces(line)) return false;
    description.assign(line.rest());
    return true;
}

// The raw text of one event line, with numbers still unconverted. One object is reused for many
// lines, so its fields are valid only after matchEventLine has returned true.
struct EventLine {
    std::string event, counters, unitMasks, minimum, name, description;
};

// "[blanks]event:0x<code> counters:<list> um:<masks> minimum:<count>
// [filter:<n>] name:<name> :<description>"
bool matchEventLine(const std::string& text, EventLine& event) {
    QLTextScanner line(text);
    line.skipSpace();
    // The keys must come in this fixed order. "event:0x3c counters:0,1 um:zero minimum:6000
    // name:CYCLES : Clock cycles" yields "0x3c", "0,1", "zero", "6000", "CYCLES" and "Clock
    // cycles".
    if (!line.skip("event:") || !hexNumber(line, event.event) || !spaces(line) || !line.skip("counters:") ||
        !field(line, isNotSpace, event.counters) || !spaces(line) || !line.skip("um:") ||
        !field(line, isNotSpace, event.unitMasks) || !spaces(line) || !line.skip("minimum:") ||
        !field(line, isDecimalDigit, event.minimum) || !spaces(line))
        return false;
    std::string filter;
    // A line without a filter passes, but one that starts a filter must complete it with digits
    // and a blank. The number is read just to get past it and is then dropped.
    if (line.skip("filter:") && (!field(line, isDecimalDigit, filter) || !spaces(line))) return false;
    if (!line.skip("name:") || !field(line, isNotSpace, event.name) || !spaces(line) || !line.skip(":")) return false;
    line.skipSpace();
    event.description.assign(line.rest());
    return true;
}

// The built-in events and oprofile's names for them, in the order the
// slots are filled.
struct BuiltInNames {
    const QLPerfMonEventId* id;
    std::vector<const char*> names;
};
const std::vector<BuiltInNames>& builtInNames() {
    // A row's index is its key elsewhere: _loadEvents uses it for the native names it finds and
    // for the event slots. Adding, removing or reordering rows means changing the slots array
    // there to match.
    static const std::vector<BuiltInNames> table = {
        {&QLPerfMonEventId::EVENT_ID_CPU_CYCLES,
         {"CPU_CLK_UNHALTED", "GLOBAL_POWER_EVENTS", "CPU_CYCLES", "CYCLES", "CPU_CLK"}},
        {&QLPerfMonEventId::EVENT_ID_CPU_INSTRUCTIONS_COMPLETED,
         {"INST_RETIRED", "RETIRED_INSNS", "INST_RETIRED_ANY_P", "INSTR_RETIRED", "INSN_EXECUTED", "INSTR_EXECUTED",
          "RETIRED_INSTRUCTIONS", "COMPLETED_INSNS"}},
        {&QLPerfMonEventId::EVENT_ID_CPU_LAST_LEVEL_CACHE_MISSES,
         {"LLC_MISSES", "DATA_CACHE_REFILLS_FROM_SYSTEM", "BSQ_CACHE_REFERENCE", "L2_LD", "DCACHE_MISS",
          "L2C_READ_MISS", "DCACHE_REFILL", "L3_CACHE_MISS", "L2_CACHE_MISS"}},
        {&QLPerfMonEventId::EVENT_ID_CPU_BRANCH_INSTRUCTIONS,
         {"BR_INST_RETIRED", "RETIRED_BRANCHES", "BRANCH_RETIRED", "BR_INST_EXECUTED", "BR_EXECUTED",
          "PC_BRANCH_EXECUTED", "RETIRED_BRANCH_INSTRUCTIONS", "COMPLETED_BRANCHES"}},
        {&QLPerfMonEventId::EVENT_ID_CPU_BRANCH_MISPREDICTS,
         {"BR_MISS_PRED_RETIRED", "RETIRED_BRANCHES_MISPREDICTED", "MISPRED_BRANCH_RETIRED", "BR_INST_MISS_PRED",
          "PC_BRANCH_MIS_PRED", "BR_INST_MISPRED", "RETIRED_MISPREDICTED_BRANCH_INSTRUCTIONS", "MISPREDICTED_BRANCHES",
          "BRANCHES_MISPREDICTED"}},
    };
    return table;
}

// A C number: base from the prefix, reading stops at the first character
// that does not fit; none gives 0.
uint64_t cNumber(const std::string& text) { return std::strtoull(text.c_str(), nullptr, 0); }

std::string trimmed(const std::string& text) { return boost::algorithm::trim_copy(text); }

// The pieces of a comma-separated list, empty ones dropped.
std::vector<std::string> commaPieces(const std::string& text) {
    std::vector<std::string> pieces;
    std::size_t at = 0;
    while (at <= text.size()) {
        // With no further comma, find gives npos and min turns it into the text's length, so the
        // last piece needs no special case. "0,1,,3" gives "0", "1" and "3"; empty text takes one
        // pass and gives nothing.
        const std::size_t comma = std::min(text.find(',', at), text.size());
        if (comma > at) pieces.push_back(text.substr(at, comma - at));
        at = comma + 1;
    }
    return pieces;
}

std::string joinPath(const std::string& a, const std::string& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    // One slash on either side is enough to join without adding another. The empty cases above
    // come first because back and front need a character to look at.
    if (a.back() == '/' || b.front() == '/') return a + b;
    return a + "/" + b;
}

// Calls line(text) for every line of the text: lines end at a line feed,
// and a last line without one is a line too. Comment lines are passed over.
template <class Line>
bool forEachLine(const std::string& text, Line line) {
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        // A comment needs its '#' in the first column; an indented one still goes to the callback.
        // A false result from the callback ends the walk at once, which is how a failed include
        // stops the whole parse.
        if (end == at || text[at] != '#') {
            if (!line(text.substr(at, end - at))) return false;
        }
        at = end + 1;
    }
    return true;
}

// The whole file, or false when it cannot be opened or read (or is too
// large to be a description file).
bool readWholeFile(const std::string& path, std::string& contents) {
    QLFileDescriptor file = QLFileDescriptor::open(path.c_str(), O_RDONLY);
    if (!file.isOpen()) return false;
    contents.clear();
    char buffer[65536];
    for (;;) {
        std::size_t got = 0;
        const bool ok = readFully(file.get(), buffer, sizeof buffer, got);
        contents.append(buffer, got);
        // The size is tested after each block is appended, so slightly more than the limit can be
        // held before giving up. On failure contents may hold part of the file and must not be
        // parsed.
        if (!ok || contents.size() > MaxDescriptionFileSize) return false;
        // A block that is not filled marks the end of the file. A file of exactly 65536 bytes
        // therefore takes a second round, which reads 0 bytes.
        if (got < sizeof buffer) return true;
    }
}

void banner(std::ostream& os, const std::string& title) {
    const std::string rule(80, '-');
    os << rule << "\n" << title << "\n" << rule;
}

}  // namespace

bool QLProfileDriverLinuxOprofile::disabledByEnvironment() { return DisableOprofileDriver; }

bool QLProfileDriverLinuxOprofile::eventListDebug() { return DebugOprofileEventList; }

const boost::shared_ptr<QLProfileDriverLinuxOprofile>& QLProfileDriverLinuxOprofile::defaultDriver() {
    // Created on the first call and shared by all callers from then on, so mode, event list and
    // the stuck flags are common to them.
    static const boost::shared_ptr<QLProfileDriverLinuxOprofile> driver(
        new QLProfileDriverLinuxOprofile(QL_PROFILE_DRIVER_ID_LINUX_OPROFILE, ControlRoot));
    return driver;
}

QLProfileDriverLinuxOprofile::QLProfileDriverLinuxOprofile(const std::string& identifier, const std::string& root)
    : QLProfileDriverLinux(identifier, root), stuckInEventMode_(false), stuckInTimerMode_(false) {
    cpuBufferEntrySize = 16;
}

QLProfileDriverLinuxOprofile::~QLProfileDriverLinuxOprofile() = default;

void QLProfileDriverLinuxOprofile::getDefaultBufferConfig(uint64_t& size, uint64_t& watershed,
                                                          uint64_t& cpuSize) const {
    // The watershed is a quarter of the size, 262144 of 1048576, and the per-CPU size is an
    // eighth, 131072.
    size = 0x100000;
    watershed = 0x40000;
    cpuSize = 0x20000;
}

const boost::shared_ptr<QLPerfMonEventLinux>& QLProfileDriverLinuxOprofile::builtInEvent(
    const QLPerfMonEventId& id) const {
    // The result is a reference, so the case without a match needs an object that outlives the
    // call. The other results refer to the slots themselves, which _loadEvents resets and refills;
    // a slot is null when the CPU's description has no matching event.
    static const boost::shared_ptr<QLPerfMonEventLinux> none;
    if (id == QLPerfMonEventId::EVENT_ID_CPU_CYCLES) return cyclesEvent;
    if (id == QLPerfMonEventId::EVENT_ID_CPU_INSTRUCTIONS_COMPLETED) return instructionsEvent;
    if (id == QLPerfMonEventId::EVENT_ID_CPU_LAST_LEVEL_CACHE_MISSES) return cacheMissesEvent;
    if (id == QLPerfMonEventId::EVENT_ID_CPU_BRANCH_INSTRUCTIONS) return branchesEvent;
    if (id == QLPerfMonEventId::EVENT_ID_CPU_BRANCH_MISPREDICTS) return branchMispredictsEvent;
    return none;
}

// --- availability, loading, modes --------------------------------------------

bool QLProfileDriverLinuxOprofile::isAvailable() const {
    // Held until the function returns, so the base class's check at the end still runs within its
    // scope.
    QLEffectiveUser root(0, 0);
    if (DisableOprofileDriver) {
        QL_LOG_DEBUG("[" << name() << "] " << name() << " driver disabled by environment variable");
        return false;
    }
    return QLProfileDriverLinux::isAvailable();
}

bool QLProfileDriverLinuxOprofile::load(const std::vector<std::string>& arguments) {
    // Has to be a named local: a temporary would be gone before the base class loads the driver.
    QLEffectiveUser root(0, 0);
    return QLProfileDriverLinux::load(arguments);
}

bool QLProfileDriverLinuxOprofile::init() {
    if (!QLProfileDriverLinux::init()) return false;
    _chooseEventDirectory();
    // Events that were loaded earlier are kept, so going to timer mode and back does not parse the
    // files again. In timer mode the description files are not needed at all.
    if (events().empty() && !isTimerMode()) {
        std::string text;
        if (!driverFilesystem->readString("cpu_type", text)) {
            QL_LOG_ERROR("[" << name() << "] failed to read driver cpu type");
            return false;
        }
        // Text read from the driver may end in a line feed, which would otherwise become part of
        // the directory name built from it.
        cpuType_ = trimmed(text);
        // The result is ignored on purpose of flow: init succeeds with an empty event list, and
        // getEnvironmentErrors reports a missing event list as a warning.
        _loadEvents(eventDirectory_, cpuType_);
    }
    return true;
}

void QLProfileDriverLinuxOprofile::_chooseEventDirectory() {
    // The local directory wins when both exist. When neither does, the system path is still
    // stored, so the later messages have a path to name.
    eventDirectory_ = DirectoryExists(LocalEventDirectory) ? LocalEventDirectory : SystemEventDirectory;
    if (!DirectoryExists(eventDirectory_))
        QL_LOG_WARNING("[" << name() << "] unable to find event definitions directory " << eventDirectory_);
}

bool QLProfileDriverLinuxOprofile::_setMode(bool timerMode) {
    const char* const mode = timerMode ? "timer" : "event";
    // Already being in the wanted mode costs nothing: the driver is not unloaded and running state
    // is left alone.
    if (isTimerMode() == timerMode) return true;
    if (!unload()) {
        QL_LOG_WARNING("[" << name() << "] unable to switch to " << mode << " mode - driver could not be unloaded");
        return false;
    }
    std::vector<std::string> arguments;
    // The mode is a load-time argument of the driver, which is why a switch has to go through
    // unload and load. Event mode is requested by leaving the argument out.
    if (timerMode) arguments.push_back("timer=1");
    if (!load(arguments)) {
        QL_LOG_WARNING("[" << name() << "] unable to switch to " << mode << " mode - driver could not be loaded");
        return false;
    }
    if (!init()) {
        QL_LOG_WARNING("[" << name() << "] unable to switch to " << mode
                           << " mode - driver could not be re-initialized");
        return false;
    }
    // A successful load does not prove that the requested mode took effect, so the mode is asked
    // for again after init.
    if (isTimerMode() != timerMode) {
        QL_LOG_WARNING("[" << name() << "] unable to switch to " << mode << " mode");
        return false;
    }
    QL_LOG_DEBUG("[" << name() << "] switched to " << mode << " mode");
    return true;
}

bool QLProfileDriverLinuxOprofile::setConfig(const boost::shared_ptr<QLSessionConfig>& config) {
    // The base class gets the configuration before the switch is tried, so it has it even when
    // this function then returns false. A null configuration leaves the mode as it is.
    QLProfileDriver::setConfig(config);
    if (!config) return true;
    switch (config->trigger) {
        case QLSessionConfig::TRIGGER_TIMER_OS:
            // Once the flag is set the test stops before _setMode, so later requests fail at once
            // instead of unloading and loading the driver again. The event mode case below works
            // the same way with its own flag.
            if (!stuckInEventMode_ && _setMode(true)) return true;
            stuckInEventMode_ = true;
            return false;
        case QLSessionConfig::TRIGGER_TIMER:
        case QLSessionConfig::TRIGGER_EVENT:
            if (!stuckInTimerMode_ && _setMode(false)) return true;
            stuckInTimerMode_ = true;
            return false;
        default: return true;
    }
}

// --- checks and texts --------------------------------------------------------

std::string QLProfileDriverLinuxOprofile::_eventListPath() const { return eventDirectory_ + "/" + cpuType_; }

void QLProfileDriverLinuxOprofile::getEnvironmentErrors(QLErrorManager& manager, bool append) const {
    QLProfileDriverLinux::getEnvironmentErrors(manager, append);
    // The event list matters just for event mode, so a driver stuck in timer mode gets no warning
    // about it.
    if (!stuckInTimerMode_ && !FileExists(_eventListPath())) manager.setWarningId(QLProfileDriverWarningNoEventList);
}

void QLProfileDriverLinuxOprofile::getConfigErrors(QLErrorManager& manager, bool append) const {
    QLProfileDriverLinux::getConfigErrors(manager, append);
    const boost::shared_ptr<QLSessionConfig>& sessionConfig = config();
    if (!sessionConfig) return;
    const QLSessionConfig::Trigger trigger = sessionConfig->trigger;
    // Being stuck is an error only for a trigger that needs the other mode: a driver stuck in
    // event mode still serves the CPU time and event triggers without complaint.
    if (trigger == QLSessionConfig::TRIGGER_TIMER_OS && stuckInEventMode_)
        manager.setErrorId(QLProfileDriverLinuxErrorOprofileStuckInEventMode);
    if ((trigger == QLSessionConfig::TRIGGER_TIMER || trigger == QLSessionConfig::TRIGGER_EVENT) && stuckInTimerMode_)
        manager.setErrorId(QLProfileDriverLinuxErrorOprofileStuckInTimerMode);
}

bool QLProfileDriverLinuxOprofile::getErrorMessage(std::ostream& os, const std::string& errorId) const {
    if (errorId == QLProfileDriverLinuxErrorOprofileStuckInEventMode) {
        os << "The oprofile driver could not be switched to timer mode. Only the CPU\n"
           << "       time and CPU event triggers are available.";
        return true;
    }
    if (errorId == QLProfileDriverLinuxErrorOprofileStuckInTimerMode) {
        os << "The oprofile driver could not be switched to event mode. Only the OS\n"
           << "       time trigger is available.";
        return true;
    }
    return QLProfileDriverLinux::getErrorMessage(os, errorId);
}

bool QLProfileDriverLinuxOprofile::getWarningMessage(std::ostream& os, const std::string& warningId) const {
    if (warningId == QLProfileDriverWarningNoEventList) {
        const std::string path = _eventListPath();
        // The file is looked for again when the text is requested. If it has appeared in the
        // meantime, the identifier goes on to the base class instead.
        if (!FileExists(path)) {
            os << "The oprofile driver was unable to find the event list:\n"
               << "         " << path << "\n"
               << "         Please verify that the oprofile package is installed and that your\n"
               << "         hardware is supported. Only the OS timer trigger is available.";
            return true;
        }
    }
    return QLProfileDriverLinux::getWarningMessage(os, warningId);
}

// --- event description files ---------------------------------------------------

bool QLProfileDriverLinuxOprofile::_parseUnitMaskLines(const std::string& text,
                                                       std::vector<OprofileUnitMask>& unitMasks,
                                                       const IncludeHandler& include) {
    // A mask covers several lines, so it is collected here and stored when the next definition or
    // the end of the text shows that it is complete. An empty name means no definition has been
    // seen yet.
    OprofileUnitMask current;
    std::string m[3];
    const bool complete = forEachLine(text, [&](const std::string& line) {
        // Included masks are stored immediately, while a mask still being collected is stored
        // after them. The order matters because _loadEvents lets the later of two masks with the
        // same name win.
        if (matchIncludeLine(line, m[0])) return include(trimmed(m[0]));
        if (matchUnitMaskDefinition(line, m[0], m[1], m[2])) {
            // Values that came before the first definition are collected under an empty name and
            // are discarded here with it.
            if (!current.name.empty()) unitMasks.push_back(current);
            current = OprofileUnitMask();
            current.name = trimmed(m[0]);
            current.type = trimmed(m[1]);
            current.defaultValue = static_cast<uint32_t>(cNumber(m[2]));
        } else if (matchUnitMaskValue(line, m[0], m[1])) {
            OprofileUnitMaskValue value;
            value.value = static_cast<uint32_t>(cNumber(m[0]));
            value.description = trimmed(m[1]);
            current.values.push_back(value);
        }
        return true;
    });
    // After a failed include the mask in progress is not stored, and the caller gives up on the
    // whole set.
    if (!complete) return false;
    if (!current.name.empty()) unitMasks.push_back(current);
    return true;
}

bool QLProfileDriverLinuxOprofile::_parseEventLines(const std::string& text, uint64_t pmcCount,
                                                    std::vector<OprofileEvent>& events, const IncludeHandler& include) {
    std::string path;
    EventLine m;
    return forEachLine(text, [&](const std::string& line) {
        if (matchIncludeLine(line, path)) return include(trimmed(path));
        // A line that is neither an include nor a full event line is skipped without failing the
        // parse, so blank lines and unknown forms do no harm to the rest.
        if (!matchEventLine(line, m)) return true;
        OprofileEvent event;
        event.event = static_cast<uint32_t>(cNumber(m.event));
        const std::string& counters = m.counters;
        if (counters == "cpuid") {
            // "cpuid" stands for all the counters the CPU has: with 4 counters the mask is (1 <<
            // 4) - 1 = 0xf. The limit at 32 keeps the mask within its type and avoids an undefined
            // shift for counts of 64 or more.
            event.counterMask = pmcCount >= 32 ? 0xffffffffu : static_cast<uint32_t>((1ull << pmcCount) - 1);
        } else {
            // Counter numbers beyond the 32 bits of the mask name no counter.
            for (const std::string& piece : commaPieces(counters)) {
                const uint64_t k = cNumber(piece);
                // Each listed number sets its own bit, so "0,1" gives 0x3 and a repeated number
                // changes nothing.
                if (k < 32) event.counterMask |= 1u << k;
            }
        }
        event.unitMasks = commaPieces(m.unitMasks);
        event.minimum = cNumber(m.minimum);
        event.name = trimmed(m.name);
        event.description = trimmed(m.description);
        events.push_back(event);
        return true;
    });
}

template <class Record>
bool QLProfileDriverLinuxOprofile::_parseDescriptionFile(bool events, const std::string& directory,
                                                         const std::string& cpuType, int depth,
                                                         std::vector<Record>& records) const {
    // For "/usr/share/oprofile" and "i386/core_2" the events path is
    // "/usr/share/oprofile/i386/core_2/events". An absent CPU type leaves the file directly below
    // the directory.
    const std::string path = joinPath(joinPath(directory, cpuType), events ? "events" : "unit_masks");
    const char* const kind = events ? "event" : "unit mask";
    // Too deep an include counts as a missing file: a cycle ends here.
    if (depth > MaxIncludeDepth || !FileCanRead(path)) {
        QL_LOG_ERROR("[" << name() << "] unable to find " << kind << " definitions file " << path);
        return false;
    }
    std::string text;
    if (!readWholeFile(path, text)) {
        QL_LOG_ERROR("[" << name() << "] unable to open " << kind << " definitions file " << path);
        return false;
    }
    // An include names another CPU type below the same top directory, not a path relative to the
    // including file, and is read as the same kind. Its records go into the same vector at the
    // point of the include line.
    const IncludeHandler include = [&](const std::string& included) {
        return _parseDescriptionFile(events, directory, included, depth + 1, records);
    };
    bool parsed;
    // The choice must be made at compile time: records has a different element type in each
    // instantiation, and the parser not chosen would not accept it. The events flag passed by the
    // caller has to agree with Record.
    if constexpr (std::is_same<Record, OprofileEvent>::value)
        parsed = _parseEventLines(text, pmcCount(), records, include);
    else
        parsed = _parseUnitMaskLines(text, records, include);
    if (!parsed) return false;
    if ((DebugOprofileEventList || _QLLogDebug) && _QLPrintMessage) {
        std::ostringstream os;
        os << "[" << name() << "] parsed " << kind << " definitions file " << path;
        _PRINT(os.str(), false);
    }
    return true;
}

bool QLProfileDriverLinuxOprofile::_parseEventsFile(const std::string& directory, const std::string& cpuType,
                                                    std::vector<OprofileEvent>& events) const {
    return _parseDescriptionFile(true, directory, cpuType, 0, events);
}

bool QLProfileDriverLinuxOprofile::_parseUnitMasksFile(const std::string& directory, const std::string& cpuType,
                                                       std::vector<OprofileUnitMask>& unitMasks) const {
    return _parseDescriptionFile(false, directory, cpuType, 0, unitMasks);
}

bool QLProfileDriverLinuxOprofile::_loadEvents(const std::string& directory, const std::string& cpuType) {
    QLEffectiveUser root(0, 0);
    const std::string prefix = "[" + name() + "] ";
    // Everything old is cleared before anything is read, so any early return below leaves an empty
    // list and null slots instead of a mix of old and new events.
    eventList.reset(new QLPerfMonEventListLinux());
    clearEvents();
    cyclesEvent.reset();
    instructionsEvent.reset();
    cacheMissesEvent.reset();
    branchesEvent.reset();
    branchMispredictsEvent.reset();
    // "timer" is what the driver reports as its CPU type in timer mode; it has no description
    // files.
    if (cpuType == "timer") return false;

    std::vector<OprofileUnitMask> unitMasks;
    if (!_parseUnitMasksFile(directory, cpuType, unitMasks)) {
        QL_LOG_ERROR(prefix << "unable to parse unit mask definitions");
        return false;
    }
    // Holds pointers into unitMasks, which therefore must not grow or be destroyed while events
    // are being resolved.
    boost::unordered_map<std::string, const OprofileUnitMask*> masksByName;
    for (const OprofileUnitMask& mask : unitMasks) {
        if (DebugOprofileEventList) {
            std::ostringstream os;
            banner(os, "Unit Mask '" + mask.name + "'");
            _PRINT(os.str(), false);
            if (_QLPrintMessage) {
                std::ostringstream block;
                // The hexadecimal setting stays on the stream, so the values written in the loop
                // below come out in hexadecimal too.
                block << "name:" << mask.name << " type:" << mask.type << " default:0x" << std::hex
                      << mask.defaultValue;
                for (const OprofileUnitMaskValue& value : mask.values)
                    block << "\n\tvalue:0x" << value.value << " description:" << value.description;
                _PRINT(block.str(), false);
            }
        }
        // Assignment lets a later definition replace an earlier one of the same name.
        masksByName[mask.name] = &mask;
    }

    std::vector<OprofileEvent> parsed;
    if (!_parseEventsFile(directory, cpuType, parsed)) {
        QL_LOG_ERROR(prefix << "failed to parse event definitions");
        return false;
    }
    boost::unordered_map<std::string, std::size_t> builtInByName;
    const std::vector<BuiltInNames>& table = builtInNames();
    for (std::size_t row = 0; row < table.size(); ++row)
        for (const char* builtInName : table[row].names) builtInByName[builtInName] = row;
    // Indexed like the table; an empty string means that the CPU's files named no event for that
    // row.
    std::vector<std::string> nativeOfBuiltIn(table.size());

    for (const OprofileEvent& event : parsed) {
        if (DebugOprofileEventList) {
            std::ostringstream os;
            banner(os, "Event '" + event.name + "'");
            _PRINT(os.str(), false);
            if (_QLPrintMessage) {
                std::ostringstream block;
                block << "name:" << event.name << " description:" << event.description << "\n\tevent:0x" << std::hex
                      << event.event << " counterMask:0x" << event.counterMask << std::dec << " unitMasks:{";
                for (std::size_t i = 0; i < event.unitMasks.size(); ++i) block << (i ? ", " : "") << event.unitMasks[i];
                block << "} minimum:" << event.minimum;
                _PRINT(block.str(), false);
            }
        }
        const QLPerfMonEventId id(event.name, event.name, "Hardware");
        // For events the first definition wins, the opposite of unit masks. Skipping here also
        // keeps a duplicate from affecting the choice of a built-in event.
        if (eventList->eventWithIdentifier(id)) {
            QL_LOG_DEBUG("skipping event with duplicate identifier: " << id);
            continue;
        }
        const auto builtIn = builtInByName.find(event.name);
        // When several names of one row occur, the last one in the files is taken, whatever their
        // order in the table. INST_RETIRED followed by INST_RETIRED_ANY_P leaves the latter as the
        // instructions event.
        if (builtIn != builtInByName.end()) nativeOfBuiltIn[builtIn->second] = event.name;
        // Stays 0 when the event has no mask or names an unknown one; the event is still added.
        uint32_t unitMaskSelect = 0;
        if (event.unitMasks.empty()) {
            QL_LOG_WARNING(prefix << "event '" << event.name << " has on unit mask");
        } else {
            // Just the first mask in the list is used, and just its default: "um:a,b" takes the
            // default of a.
            const auto mask = masksByName.find(event.unitMasks.front());
            if (mask == masksByName.end())
                QL_LOG_WARNING(prefix << "event '" << event.name << "' unit mask '" << event.unitMasks.front()
                                      << "' not recognized");
            else
                unitMaskSelect = mask->second->defaultValue;
        }
        // The minimum is passed twice, once divided by 10 as an integer: 6000 gives 600 and 6000.
        eventList->addEvent(boost::shared_ptr<QLPerfMonEventLinux>(new QLPerfMonEventLinux(
            id, event.counterMask, event.event, 0, unitMaskSelect, event.minimum / 10, event.minimum, 0xffffffffull)));
    }

    // The position of each slot must match its row in builtInNames, since both are reached with
    // the same index and a missing slot would be read past the end.
    boost::shared_ptr<QLPerfMonEventLinux>* const slots[] = {&cyclesEvent, &instructionsEvent, &cacheMissesEvent,
                                                             &branchesEvent, &branchMispredictsEvent};
    for (std::size_t row = 0; row < table.size(); ++row) {
        if (nativeOfBuiltIn[row].empty()) continue;
        // The lookup must build its identifier from the same three parts as the loop above, or the
        // event just added would not be found and the slot would stay null.
        const std::string& native = nativeOfBuiltIn[row];
        *slots[row] = eventList->eventWithIdentifier(QLPerfMonEventId(native, native, "Hardware"));
        addEvent(*table[row].id);
    }
    // The native events follow the built-in ones, so an event that fills a slot is added under
    // both its built-in and its native identifier.
    for (const boost::shared_ptr<QLPerfMonEventLinux>& event : eventList->events()) addEvent(event->id());
    return true;
}

}  // namespace Quellora
