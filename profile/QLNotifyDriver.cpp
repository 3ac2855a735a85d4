/*
 * Describes a process exit notification driver and chooses the one in use. An object carries an
 * id, the name derived from it and two buffer values; load, init and the similar steps do nothing
 * here and return false, so a working driver must supply its own. The class side keeps the list of
 * drivers and the default one under classLock. setDefaultDriverId looks a driver up in that list,
 * unloads what is loaded, then loads and initialises the chosen one.
 */
#include "QLProfile/QLNotifyDriver.h"

#include <cstdio>
#include <cstdlib>

#include "QLCore/QLArchiver.h"
#include "QLCore/QLException.h"
#include "QLCore/QLInstallLayout.h"
#include "QLCore/QLLogging.h"
#include "QLCore/QLUnarchiver.h"
#include "QLProfile/QLProfileErrorIds.h"

namespace Quellora {

const std::string QLNotifyDriver::QL_NOTIFY_DRIVER_ID_UNKNOWN("notify.driver.unknown");
const std::string QLNotifyDriver::QL_NOTIFY_DRIVER_ID_QLNOTIFY("notify.driver.linux.qlnotify");
// Set by the mere presence of the variable, read once at start-up.
bool QLNotifyDriver::debug_ = std::getenv("QL_DEBUG_QLNOTIFY_DRIVER") != nullptr;
QLNotifyDriver::DriverList QLNotifyDriver::availDrivers_;
boost::shared_ptr<QLNotifyDriver> QLNotifyDriver::defaultDriver_;

namespace {

const std::string KeyIdentifier("Identifier");
const std::string KeyName("Name");
const std::string KeyBufferSize("BufferSize");
const std::string KeyBufferWatershed("BufferWatershed");
const char* const HintIndent = "       ";

// Writes hexadecimal, 4096 as "0x1000", which decodeWithUnarchiver recognises by its prefix. A
// 64-bit value needs at most 19 characters with the final zero, so the buffer is large enough.
void encodeSize(QLArchiver* archiver, unsigned long value, const std::string& key) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(value));
    archiver->encodeCStringForKey(text, key);
}

}  // namespace

QLNotifyDriver::QLNotifyDriver(const std::string& id)
    : identifier_(id), name_(nameForId(id)), bufferSize_(0), bufferWatershed_(0) {}

QLNotifyDriver::~QLNotifyDriver() = default;

// An id other than the qlnotify one maps to "unknown"; decodeWithUnarchiver uses this to check a
// stored pair.
std::string QLNotifyDriver::nameForId(const std::string& id) {
    return id == QL_NOTIFY_DRIVER_ID_QLNOTIFY ? "qlnotify" : "unknown";
}

std::recursive_mutex& QLNotifyDriver::classLock() {
    // Recursive because the class methods call each other with it held, as defaultDriverId does
    // with defaultDriver.
    static std::recursive_mutex* lock = new std::recursive_mutex;  // never destroyed: usable during exit
    return *lock;
}

void QLNotifyDriver::encodeWithArchiver(QLArchiver* archiver) const {
    archiver->encodeStringForKey(identifier_, KeyIdentifier);
    archiver->encodeStringForKey(name_, KeyName);
    encodeSize(archiver, bufferSize_, KeyBufferSize);
    encodeSize(archiver, bufferWatershed_, KeyBufferWatershed);
}

// Reads into locals and checks the name against the id first, so a mismatch throws with the object
// unchanged.
void QLNotifyDriver::decodeWithUnarchiver(QLUnarchiver* unarchiver) {
    std::string identifier;
    std::string name;
    std::string size;
    std::string watershed;
    unarchiver->decodeStringForKey(KeyIdentifier, identifier);
    unarchiver->decodeStringForKey(KeyName, name);
    unarchiver->decodeStringForKey(KeyBufferSize, size);
    unarchiver->decodeStringForKey(KeyBufferWatershed, watershed);
    if (name != nameForId(identifier)) QL_THROW("invalid notify driver name: " + name);
    identifier_ = identifier;
    name_ = name;
    // Base 0 lets the prefix decide: "0x1000" and "4096" both give 4096. Text that is no number
    // gives 0.
    bufferSize_ = std::strtoul(size.c_str(), nullptr, 0);
    bufferWatershed_ = std::strtoul(watershed.c_str(), nullptr, 0);
}

void QLNotifyDriver::getDefaultBufferConfig(unsigned long& size, unsigned long& watershed) const {
    size = 0;
    watershed = 0;
}

void QLNotifyDriver::setBufferConfig(unsigned long size, unsigned long watershed) {
    bufferSize_ = size;
    bufferWatershed_ = watershed;
}

void QLNotifyDriver::getBufferConfig(unsigned long& size, unsigned long& watershed) const {
    size = bufferSize_;
    watershed = bufferWatershed_;
}

bool QLNotifyDriver::load(const std::vector<std::string>&) { return false; }
bool QLNotifyDriver::init() { return false; }
bool QLNotifyDriver::setup() { return false; }
bool QLNotifyDriver::shutdown() { return false; }
bool QLNotifyDriver::unload() { return false; }
bool QLNotifyDriver::isLoaded() const { return false; }

void QLNotifyDriver::getEnvironmentErrors(QLErrorManager& errors, bool append) const {
    // Adds nothing of its own, but still empties errors when append is false.
    if (!append) errors.clear();
}

// False means the id has no text here and out was not written to.
bool QLNotifyDriver::getErrorMessage(std::ostream& out, const std::string& id) const {
    if (id.find("Error") == std::string::npos) QL_LOG_ERROR_STACK("invalid error id: " << id);
    if (id == QLNotifyDriverErrorNoDriver) {
        out << "The process exit notification kernel driver is not installed.\n"
            << HintIndent << "To install the required kernel drivers, open a terminal and type:\n"
            << HintIndent << "> su root\n"
            << HintIndent << "> " << GetInstallDirectory() << "setup/install_driver.sh";
    } else if (id == QLNotifyDriverErrorUnknown) {
        out << "Unknown notify driver error.";
    } else {
        return false;
    }
    return true;
}

bool QLNotifyDriver::getWarningMessage(std::ostream&, const std::string& id) const {
    if (id.find("Warning") == std::string::npos) QL_LOG_ERROR_STACK("invalid warning id: " << id);
    return false;
}

void QLNotifyDriver::getDescription(std::ostream& out) const {
    // The same leading text for every driver, whatever its name.
    out << "qlnotify - "
        << " bufferSize:" << bufferSize_ << " bufferWatershed:" << bufferWatershed_;
}

boost::shared_ptr<QLNotifyDriver>& QLNotifyDriver::defaultDriver() {
    std::lock_guard<std::recursive_mutex> guard(classLock());
    // Tried again on each call while there is no default; the result may still be null, which
    // defaultDriverId turns into an empty string.
    if (!defaultDriver_) availableDrivers();
    return defaultDriver_;
}

std::string QLNotifyDriver::defaultDriverId() {
    std::lock_guard<std::recursive_mutex> guard(classLock());
    const boost::shared_ptr<QLNotifyDriver>& driver = defaultDriver();
    return driver ? driver->identifier() : std::string();
}

// Makes the driver with this id the default and loads it; returns false when the id is not in the
// list or the load fails.
bool QLNotifyDriver::setDefaultDriverId(const std::string& id) {
    std::lock_guard<std::recursive_mutex> guard(classLock());
    std::string identifier(id);
    if (availDrivers_.empty()) availableDrivers();
    // No preference given: qlnotify is tried by a nested call, which cannot nest further because
    // its id is neither empty nor the unknown one. If that fails, the search goes on for a driver
    // with the unknown id.
    if (identifier.empty() || identifier == QL_NOTIFY_DRIVER_ID_UNKNOWN) {
        defaultDriver_.reset();
        if (setDefaultDriverId(QL_NOTIFY_DRIVER_ID_QLNOTIFY)) return true;
        identifier = QL_NOTIFY_DRIVER_ID_UNKNOWN;
    }
    // The identifier is looked up before anything is unloaded: a mistyped
    // one must not stop the driver a running notifier uses.
    boost::shared_ptr<QLNotifyDriver> chosen;
    for (const boost::shared_ptr<QLNotifyDriver>& driver : availDrivers_) {
        if (driver->identifier() == identifier) {
            chosen = driver;
            break;
        }
    }
    bool ok = false;
    if (chosen) {
        // The chosen driver is unloaded as well if it was loaded, so it normally starts afresh
        // with the load below.
        for (const boost::shared_ptr<QLNotifyDriver>& driver : availDrivers_)
            if (driver->isLoaded()) driver->unload();
        // Stored before the load, so the choice stands even when the load fails and the result is
        // false.
        defaultDriver_ = chosen;
        if (chosen->isLoaded() || chosen->load(std::vector<std::string>())) {
            chosen->init();
            ok = true;
        }
    }
    if (ok)
        QL_LOG_DEBUG("set notify driver to '" << identifier << "'");
    else
        QL_LOG_DEBUG("failed to set notify driver to '" << identifier << "'");
    return ok;
}

std::ostream& operator<<(std::ostream& out, const QLNotifyDriver& driver) {
    driver.getDescription(out);
    return out;
}

std::ostream& operator<<(std::ostream& out, const boost::shared_ptr<QLNotifyDriver>& driver) {
    if (driver) driver->getDescription(out);
    return out;
}

}  // namespace Quellora
