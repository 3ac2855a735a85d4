// The profiling driver over the oprofile kernel driver (control directory
// /dev/oprofile): its identity and buffer defaults, the switch in the
// environment that declares it unavailable, oprofile's two operating modes
// (timer and event mode) and the switch between them, which reloads the
// module and follows the session configuration's trigger, the native event
// list built from oprofile's event description files at init, and its own
// checks and texts.
//
// One object per process (defaultDriver, safe against concurrent first
// calls). No lock of its own otherwise; availability, loading and the event
// loading hold the root identity, and with it the process-wide identity
// lock, while they last.
#ifndef QLPROFILE_QLPROFILEDRIVERLINUXOPROFILE_H
#define QLPROFILE_QLPROFILEDRIVERLINUXOPROFILE_H

#include "QLProfile/QLProfileExport.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "QLProfile/QLProfileDriverLinux.h"

namespace Quellora {

class QLPROFILE_EXPORT QLProfileDriverLinuxOprofile : public QLProfileDriverLinux {
public:
    // One line of an events file.
    struct OprofileEvent {
        std::string name;
        std::string description;
        uint32_t event = 0;
        uint32_t counterMask = 0;  // bit n: counter n may count the event
        uint64_t minimum = 0;
        std::vector<std::string> unitMasks;
    };
    // One value line under a unit-mask definition.
    struct OprofileUnitMaskValue {
        uint32_t value = 0;
        std::string description;
    };
    // One unit-mask definition with its value lines.
    struct OprofileUnitMask {
        std::string name;
        std::string type;
        uint32_t defaultValue = 0;
        std::vector<OprofileUnitMaskValue> values;
    };
    // Parses the description file of another processor type into the same
    // output; false fails the including parse.
    typedef std::function<bool(const std::string& cpuType)> IncludeHandler;

    // Includes nest at most this deep; a deeper one fails like a missing
    // file, so a cycle of includes ends.
    static const int MaxIncludeDepth = 8;

    // The process-wide driver over /dev/oprofile, made on the first call.
    static const boost::shared_ptr<QLProfileDriverLinuxOprofile>& defaultDriver();

    QLProfileDriverLinuxOprofile(const std::string& identifier, const std::string& root);
    ~QLProfileDriverLinuxOprofile() override;

    // 1 MiB, 256 KiB and 128 KiB.
    void getDefaultBufferConfig(uint64_t& size, uint64_t& watershed, uint64_t& cpuSize) const override;
    // Keeps the configuration and moves the module to the mode its trigger
    // needs (timer mode for the OS timer, event mode for CPU time and
    // events); false, and stuck in the other mode from then on, when the
    // switch fails.
    bool setConfig(const boost::shared_ptr<QLSessionConfig>& config) override;
    bool isAvailable() const override;
    // As root, the shared loading with the module arguments.
    bool load(const std::vector<std::string>& arguments) override;
    // The shared initialisation, the event directory, and in event mode the
    // event list while none is loaded.
    bool init() override;
    // The shared checks, then a missing event directory of this processor
    // type (unless stuck in timer mode).
    void getEnvironmentErrors(QLErrorManager& manager, bool append) const override;
    // The shared checks, then a trigger whose mode could not be reached.
    void getConfigErrors(QLErrorManager& manager, bool append) const override;
    bool getErrorMessage(std::ostream& os, const std::string& errorId) const override;
    bool getWarningMessage(std::ostream& os, const std::string& warningId) const override;

    bool setEventMode() { return _setMode(false); }
    bool setTimerMode() { return _setMode(true); }
    // Reloads the module in the asked mode unless it is in it already.
    bool _setMode(bool timerMode);

    // Rebuilds the native event list, the event ids and the built-in events
    // from the description files of cpuType under directory.
    bool _loadEvents(const std::string& directory, const std::string& cpuType);
    // Appends the records of directory/cpuType/"events" (or "unit_masks")
    // and of the files they include.
    bool _parseEventsFile(const std::string& directory, const std::string& cpuType,
                          std::vector<OprofileEvent>& events) const;
    bool _parseUnitMasksFile(const std::string& directory, const std::string& cpuType,
                             std::vector<OprofileUnitMask>& unitMasks) const;
    bool _testLoadAllEvents(const std::string&) { return true; }

    // The line grammar of the two kinds of file over one file's text; an
    // include line calls include (and a false answer ends the parse with
    // false). pmcCount gives the counters of "cpuid".
    static bool _parseEventLines(const std::string& text, uint64_t pmcCount, std::vector<OprofileEvent>& events,
                                 const IncludeHandler& include);
    static bool _parseUnitMaskLines(const std::string& text, std::vector<OprofileUnitMask>& unitMasks,
                                    const IncludeHandler& include);

    // The switches read when the library loaded: QL_DISABLE_OPROFILE_DRIVER
    // and QL_DEBUG_OPROFILE_EVENT_LIST.
    static bool disabledByEnvironment();
    static bool eventListDebug();

    const std::string& cpuType() const { return cpuType_; }
    const std::string& eventDirectory() const { return eventDirectory_; }
    bool stuckInEventMode() const { return stuckInEventMode_; }
    bool stuckInTimerMode() const { return stuckInTimerMode_; }
    bool isTimerMode() const { return processor() == QLProcessor_TIMER; }
    const boost::shared_ptr<QLPerfMonEventListLinux>& nativeEventList() const { return eventList; }
    const boost::shared_ptr<QLPerfMonEventLinux>& builtInEvent(const QLPerfMonEventId& id) const;

private:
    // Both parsers: the file's checks and text, then the lines.
    template <class Record>
    bool _parseDescriptionFile(bool events, const std::string& directory, const std::string& cpuType, int depth,
                               std::vector<Record>& records) const;
    void _chooseEventDirectory();
    std::string _eventListPath() const;

    std::string cpuType_;
    std::string eventDirectory_;
    bool stuckInEventMode_;
    bool stuckInTimerMode_;
};

}  // namespace Quellora

#endif
