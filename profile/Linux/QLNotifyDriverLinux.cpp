/*
 * Finds, loads and configures a kernel driver that is controlled through files below a root
 * directory. Availability is settled by a dry run of modprobe and a check of the driver's init
 * script; loading and unloading run that script with start and stop, and the file named buffer
 * tells whether the driver is there. Once it is loaded, init reads the driver's pointer size,
 * writes the default buffer settings and reads back what the driver holds. Callers deal in bytes
 * while the control files hold words, so the pointer size must be known before a buffer setting
 * can be written.
 */
#include "QLProfile/QLNotifyDriverLinux.h"

#include <cstdlib>
#include <mutex>

#include "QLCore/Internal/QLTextScanner.h"
#include "QLCore/QLEffectiveUser.h"
#include "QLCore/QLInstallLayout.h"
#include "QLCore/QLLogging.h"
#include "QLCore/QLMachineInfo.h"
#include "QLCore/QLPlatform.h"
#include "QLCore/QLSoftwareInfoLinux.h"
#include "QLDriverScriptLinux.h"

namespace Quellora {

namespace {

const char* const ModprobePath = "/sbin/modprobe";
const char* const SharedRoot = "/dev/qlnotify";
// Memory from which the larger buffer is the default.
constexpr unsigned long LargeMemory = 0x40000000;
// Both buffer sizes are in bytes: 1048576 for the larger, 131072 for the smaller.
constexpr unsigned long LargeBuffer = 0x100000;
constexpr unsigned long SmallBuffer = 0x20000;

// Read once when the library loads; any value, the empty one included.
const bool DisableDriver = std::getenv("QL_DISABLE_QLNOTIFY_DRIVER") != nullptr;

// The leading decimal number of a control file's line (blanks before it
// allowed); 0 when there is none or it does not fit.
unsigned long parseNumber(const std::string& text) {
    QLTextScanner scanner(text);
    unsigned long value = 0;
    // The 0 also serves as "unknown": _writeWords refuses to work with a pointer size of 0.
    return scanner.number(value) ? value : 0;
}

}  // namespace

QLNotifyDriverLinux::QLNotifyDriverLinux(const std::string& id, const std::string& root)
    : QLNotifyDriverLinux(id, root, ModprobePath) {}

// The probe program is a parameter so that something other than the system's modprobe can answer
// isAvailable.
QLNotifyDriverLinux::QLNotifyDriverLinux(const std::string& id, const std::string& root,
                                         const std::string& probeProgram)
    : QLNotifyDriver(id),
      filesystem_(new QLDriverFilesystem(root)),
      pointerSize_(0),
      initialised_(false),
      probeProgram_(probeProgram) {}

QLNotifyDriverLinux::~QLNotifyDriverLinux() = default;

// One shared object, so that all users see the same loaded and configured state. The class lock is
// recursive because availableDrivers calls this while it holds the lock.
boost::shared_ptr<QLNotifyDriverLinux>& QLNotifyDriverLinux::defaultDriver() {
    std::lock_guard<std::recursive_mutex> guard(classLock());
    static boost::shared_ptr<QLNotifyDriverLinux> shared;
    if (!shared) shared.reset(new QLNotifyDriverLinux(QL_NOTIFY_DRIVER_ID_QLNOTIFY, SharedRoot));
    return shared;
}

QLNotifyDriver::DriverList& QLNotifyDriver::availableDrivers() {
    std::lock_guard<std::recursive_mutex> guard(classLock());
    if (availDrivers_.empty()) {
        const boost::shared_ptr<QLNotifyDriverLinux>& driver = QLNotifyDriverLinux::defaultDriver();
        if (driver && driver->isAvailable()) availDrivers_.push_back(driver);
        // The placeholder keeps the list from staying empty, so the probing is done once and not
        // repeated on each call.
        if (availDrivers_.empty())
            availDrivers_.push_back(boost::shared_ptr<QLNotifyDriver>(new QLNotifyDriver(QL_NOTIFY_DRIVER_ID_UNKNOWN)));
        setDefaultDriverId(QL_NOTIFY_DRIVER_ID_UNKNOWN);
    }
    return availDrivers_;
}

std::string QLNotifyDriverLinux::initScriptPath() const { return GetEtcDirectory() + "/init.d/" + name(); }

boost::shared_ptr<QLSoftwareInfo> QLNotifyDriverLinux::softwareInfo() const {
    return QLSoftwareInfo::currentSoftwareInfo();
}

boost::shared_ptr<QLMachineInfo> QLNotifyDriverLinux::machineInfo() const {
    return QLMachineInfo::currentMachineInfo();
}

// Hands back the raw status as well, for callers that log the exit code. It does not examine the
// script; load and unload do that before they call it.
bool QLNotifyDriverLinux::_runScript(const std::vector<std::string>& arguments, int& status) const {
    status = QLRunDriverProgram(initScriptPath(), arguments);
    return QLDriverProgramSucceeded(status);
}

// The tests run in order and the first that fails decides: environment variable, module, script
// file, script check. Root identity is held for the whole method.
bool QLNotifyDriverLinux::isAvailable() const {
    QLEffectiveUser root(0, 0);
    const std::string& driver = name();
    if (DisableDriver) {
        QL_LOG_DEBUG("[" << driver << "] " << driver << " driver disabled by environment variable");
        return false;
    }
    // With -n modprobe only goes through the motions, so asking does not load the module; -q keeps
    // it quiet when the module is missing.
    std::vector<std::string> arguments = {"-n", "-q", driver};
    const boost::shared_ptr<QLSoftwareInfoLinux> software =
        boost::dynamic_pointer_cast<QLSoftwareInfoLinux>(softwareInfo());
    // On SUSE systems modprobe can refuse modules that are not marked as supported, and the dry
    // run would then miss an installed driver. If the software info is of another type, the switch
    // is left out.
    if (software && (software->isSLES() || software->isOpenSUSE())) arguments.push_back("--allow-unsupported-modules");
    if (!QLDriverProgramSucceeded(QLRunDriverProgram(probeProgram_, arguments))) {
        QL_LOG_DEBUG("[" << driver << "] " << driver << " module not found");
        return false;
    }
    const std::string script = initScriptPath();
    if (!FileExists(script)) {
        QL_LOG_DEBUG("[" << driver << "] " << driver << " module " << script << " script not found");
        return false;
    }
    if (!QLDriverScriptTrusted(driver, script, false)) return false;
    QL_LOG_DEBUG("[" << driver << "] " << driver << " module is available");
    return true;
}

// A driver that is already loaded counts as success and is not configured here; QLNotifyLinux
// therefore calls init itself afterwards.
bool QLNotifyDriverLinux::load(const std::vector<std::string>& arguments) {
    QLEffectiveUser root(0, 0);
    if (isLoaded()) return true;
    const std::string script = initScriptPath();
    if (!FileExists(script) || !QLDriverScriptTrusted(name(), script, false)) return false;
    std::vector<std::string> start = {"start"};
    start.insert(start.end(), arguments.begin(), arguments.end());
    int status = -1;
    // A start that reports success but shows no buffer did not load the
    // driver either.
    if (_runScript(start, status) && isLoaded()) {
        QL_LOG_DEBUG("[" << name() << "] loaded " << name());
        init();
        return true;
    }
    QL_LOG_DEBUG("[" << name() << "] failed to load " << name() << " (" << QLDriverProgramExitStatus(status) << ")");
    // Clears up what a half-done start may have left. The outcome is ignored, as the load has
    // failed either way.
    int stopStatus = -1;
    _runScript({"stop"}, stopStatus);
    return false;
}

bool QLNotifyDriverLinux::unload() {
    QLEffectiveUser root(0, 0);
    // Cleared before anything can fail, so the next init configures the buffer again even if the
    // stop did not work.
    initialised_ = false;
    if (!isLoaded()) return true;
    const std::string script = initScriptPath();
    if (!FileExists(script) || !QLDriverScriptTrusted(name(), script, false)) return false;
    int status = -1;
    if (_runScript({"stop"}, status)) {
        QL_LOG_DEBUG("[" << name() << "] unloaded " << name());
        return true;
    }
    QL_LOG_DEBUG("[" << name() << "] failed to unload " << name());
    return false;
}

bool QLNotifyDriverLinux::init() {
    if (!isLoaded()) return false;
    if (initialised_) return true;
    std::string text;
    // Has to come before the writes below, which need the word size. If the file cannot be read,
    // the earlier value stays, which is 0 in a new object.
    if (filesystem_->readString("pointer_size", text)) pointerSize_ = parseNumber(text);
    getDefaultBufferConfig(bufferSize_, bufferWatershed_);
    _writeBufferSize(bufferSize_);
    _writeBufferWatershed(bufferWatershed_);
    // The fields keep what the driver accepted, not what was asked for, since setBufferConfig
    // compares against them.
    bufferSize_ = _readBufferSize();
    bufferWatershed_ = _readBufferWatershed();
    initialised_ = true;
    return true;
}

bool QLNotifyDriverLinux::setup() { return true; }

bool QLNotifyDriverLinux::shutdown() { return true; }

bool QLNotifyDriverLinux::isLoaded() const { return FileExists(filesystem_->root() + "/buffer"); }

void QLNotifyDriverLinux::getEnvironmentErrors(QLErrorManager& errors, bool append) const {
    QLNotifyDriver::getEnvironmentErrors(errors, append);
}

// The watershed is a quarter of the size: 1048576 bytes give 262144, and 131072 give 32768.
// Without machine info the smaller buffer is chosen.
void QLNotifyDriverLinux::getDefaultBufferConfig(unsigned long& size, unsigned long& watershed) const {
    const boost::shared_ptr<QLMachineInfo> machine = machineInfo();
    size = machine && machine->memorySize() >= LargeMemory ? LargeBuffer : SmallBuffer;
    watershed = size >> 2;
}

void QLNotifyDriverLinux::setBufferConfig(unsigned long size, unsigned long watershed) {
    // Settings equal to those last read back cost no write.
    if (size == bufferSize_ && watershed == bufferWatershed_) return;
    _writeBufferSize(size);
    _writeBufferWatershed(watershed);
    // What the driver holds, which may be rounded or limited.
    bufferSize_ = _readBufferSize();
    bufferWatershed_ = _readBufferWatershed();
}

void QLNotifyDriverLinux::_writeWords(const std::string& file, unsigned long bytes) {
    if (!filesystem_->exists(file)) return;
    if (pointerSize_ == 0) {
        QL_LOG_ERROR("[" << name() << "] invalid buffer word size");
        return;
    }
    // The division drops a remainder: with 8-byte pointers 131072 bytes become 16384 words, while
    // 1001 bytes become 125 words and read back as 1000.
    filesystem_->writeInt<uint64_t>(file, bytes / pointerSize_);
}

// Gives 0 when the file is missing, unreadable or without a number, and also while the pointer
// size is unknown.
unsigned long QLNotifyDriverLinux::_readWords(const std::string& file) const {
    std::string text;
    if (!filesystem_->exists(file) || !filesystem_->readString(file, text)) return 0;
    return parseNumber(text) * pointerSize_;
}

void QLNotifyDriverLinux::_writeBufferSize(unsigned long bytes) { _writeWords("buffer_size", bytes); }

void QLNotifyDriverLinux::_writeBufferWatershed(unsigned long bytes) { _writeWords("buffer_watershed", bytes); }

unsigned long QLNotifyDriverLinux::_readBufferSize() const { return _readWords("buffer_size"); }

unsigned long QLNotifyDriverLinux::_readBufferWatershed() const { return _readWords("buffer_watershed"); }

}  // namespace Quellora
