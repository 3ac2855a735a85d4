/*
 * Describes a machine: its identity, platform, names, icons, boot time, software and hardware, and
 * keeps a process-wide registry of such records by system id. Records come either from an archive
 * or, for the machine the process runs on, from currentSystem, which builds one on demand and
 * registers it. Look-ups by id try the registry first and fall back to that local record. The
 * registry and the local record live in separate objects that are never destroyed, and the local
 * one has its own lock.
 */
#include "QLCore/QLSystem.h"

#include <boost/thread/lock_guard.hpp>
#include <boost/thread/recursive_mutex.hpp>

#include "QLCore/QLArchiver.h"
#include "QLCore/QLException.h"
#include "QLCore/Internal/QLRegistry.h"
#include "QLCore/QLNetworkUtils.h"
#include "QLCore/QLPlatform.h"
#include "QLCore/QLSystemLinux.h"
#include "QLCore/QLUnarchiver.h"

namespace Quellora {

namespace {

// Records are keyed by what their systemId method returns, so an id must not change, for instance
// by decoding again, once its record is registered.
typedef QLRegistry<QLSystemId, QLSystem, &QLSystem::systemId> Registry;

// Never destroyed, so that records stay reachable from code that runs while
// the process exits.
Registry& registry() {
    // Held here: the kind's name and the source's are made on the first call
    // only, not on every look-up.
    static Registry& made = Registry::leaked("system", QL_SOURCE);
    return made;
}

// Created on the first currentSystem call; guards the current record.
struct CurrentState {
    // Recursive, because code run while the record is being filled may call currentSystem again on
    // the same thread.
    boost::recursive_mutex lock;
    boost::shared_ptr<QLSystem> system;
};

CurrentState& current() {
    // Allocated and never freed, so the lock and the record still work during process exit.
    static CurrentState& state = *new CurrentState();
    return state;
}

// Made when the library loads, before any thread of the process can ask.
const bool kRegistryMade = (registry(), true);

const std::string kSystemIdKey("SystemId");
const std::string kOSKey("OS");
const std::string kArchKey("Arch");
const std::string kNameKey("Name");
const std::string kEnetMACKey("EnetMAC");
// One Icons element wraps any number of IconData elements, one for each image.
const std::string kIconsKey("Icons");
const std::string kIconDataKey("IconData");
const std::string kBootTimeKey("BootTime");
const std::string kSoftwareInfoKey("SoftwareInfo");
const std::string kHardwareInfoKey("HardwareInfo");
const std::string kSysCallsKey("SysCalls");
const std::string kVMKey("VM");
const std::string kPropertiesKey("Properties");
// Not an element of the record: this names a property among the operating system properties, used
// when the VM element is absent.
const std::string kIsVirtualMachineKey("IsVirtualMachine");

}  // namespace

QLSystem::QLSystem()
    : systemId_(&QLSystemId::invalidSystemId()),
      operatingSystem_(QLOperatingSystemUnknown),
      architecture_(QLArchitectureUnknown),
      virtualMachine_(false) {}

// The record points at the unique instance of the id rather than at the argument, so the caller's
// object may go away afterwards.
QLSystem::QLSystem(const QLSystemId& systemId, const QLOperatingSystem& operatingSystem,
                   const QLArchitecture& architecture)
    : systemId_(&QLSystemId::uniqueSystemId(systemId)),
      operatingSystem_(operatingSystem),
      architecture_(architecture),
      virtualMachine_(false) {}

QLSystem::~QLSystem() = default;

const QLSystemId& QLSystem::systemId() const { return *systemId_; }

const QLOperatingSystem& QLSystem::operatingSystem() const { return operatingSystem_; }

const QLArchitecture& QLSystem::architecture() const { return architecture_; }

const std::string& QLSystem::name() const { return name_; }

const std::string& QLSystem::ethernetMAC() const { return ethernetMAC_; }

const std::vector<boost::shared_ptr<QLData>>& QLSystem::iconImageData() const { return iconImageData_; }

const boost::posix_time::ptime& QLSystem::bootTime() const { return bootTime_; }

// The constructors leave this null, and the same holds for the hardware information.
boost::shared_ptr<QLSoftwareInfo> QLSystem::softwareInfo() const { return softwareInfo_; }

boost::shared_ptr<QLHardwareInfo> QLSystem::hardwareInfo() const { return hardwareInfo_; }

bool QLSystem::isVirtualMachine() const { return virtualMachine_; }

// A record with neither name nor address prints as " []".
void QLSystem::getDescription(std::ostream& os) const { os << name_ << " [" << ethernetMAC_ << "]"; }

void QLSystem::encodeWithArchiver(QLArchiver* archiver) const {
    archiver->encodeObjectForKey(systemId_, kSystemIdKey);
    // System and architecture are stored as text, so the archive does not depend on the numeric
    // values of the enumerations.
    archiver->encodeStringForKey(OperatingSystemToString(operatingSystem_), kOSKey);
    archiver->encodeStringForKey(ArchitectureToString(architecture_), kArchKey);
    archiver->encodeStringForKey(name_, kNameKey);
    archiver->encodeStringForKey(ethernetMAC_, kEnetMACKey);
    archiver->beginElementWithName(kIconsKey);
    for (const boost::shared_ptr<QLData>& icon : iconImageData_) archiver->encodeObjectForKey(icon.get(), kIconDataKey);
    archiver->endElementWithName(kIconsKey);
    archiver->encodeTimeForKey(bootTime_, kBootTimeKey);
    archiver->encodeObjectForKey(softwareInfo_.get(), kSoftwareInfoKey);
    archiver->encodeObjectForKey(hardwareInfo_.get(), kHardwareInfoKey);
    // Written with nothing inside, because decoding enters and leaves this element without
    // checking for it.
    archiver->beginElementWithName(kSysCallsKey);
    archiver->endElementWithName(kSysCallsKey);
    archiver->encodeBooleanForKey(virtualMachine_, kVMKey);
    archiver->encodeObjectForKey(&properties_, kPropertiesKey);
}

void QLSystem::decodeWithUnarchiver(QLUnarchiver* unarchiver) {
    // The identity-aware form: an id the document wrote earlier in full
    // comes back from its reference.
    QLSystemId systemId;
    unarchiver->decodeObjectForKey(kSystemIdKey, &systemId);
    // The local id ends with this function, so the member must point at the unique instance
    // instead.
    systemId_ = &QLSystemId::uniqueSystemId(systemId);

    std::string text;
    unarchiver->decodeStringForKey(kOSKey, text);
    operatingSystem_ = OperatingSystemFromString(text);
    unarchiver->decodeStringForKey(kArchKey, text);
    architecture_ = ArchitectureFromString(text);
    unarchiver->decodeStringForKey(kNameKey, name_);
    unarchiver->decodeStringForKey(kEnetMACKey, ethernetMAC_);

    unarchiver->enterElementWithName(kIconsKey);
    // Decoding into a record that already has icons replaces them, where the property map further
    // down is added to.
    iconImageData_.clear();
    while (unarchiver->hasValueForKey(kIconDataKey)) {
        // A fresh pointer for each round gives every icon its own object in the list.
        boost::shared_ptr<QLData> icon;
        unarchiver->decodeObjectForKey(kIconDataKey, icon);
        iconImageData_.push_back(icon);
    }
    unarchiver->exitElementWithName(kIconsKey);

    unarchiver->decodeTimeForKey(kBootTimeKey, bootTime_);
    unarchiver->decodeObjectForKey(kSoftwareInfoKey, softwareInfo_);
    unarchiver->decodeObjectForKey(kHardwareInfoKey, hardwareInfo_);
    unarchiver->enterElementWithName(kSysCallsKey);
    unarchiver->exitElementWithName(kSysCallsKey);
    if (unarchiver->hasValueForKey(kVMKey))
        unarchiver->decodeBooleanForKey(kVMKey, virtualMachine_);
    else
        softwareInfo_->operatingSystemProperties().booleanForKey(kIsVirtualMachineKey, virtualMachine_);
    unarchiver->decodeObjectForKey(kPropertiesKey, static_cast<QLUnarchivable*>(&properties_));
}

boost::shared_ptr<QLSystem> QLSystem::currentSystem() {
    CurrentState& state = current();
    boost::lock_guard<boost::recursive_mutex> lock(state.lock);
    if (state.system) return state.system;

    const QLSystemId& systemId = QLSystemId::currentSystemId();
    const QLArchitecture architecture = LocalMachineArchitecture();
    boost::shared_ptr<QLSystem> system(new QLSystemLinux(systemId, architecture));
    // Stored before it is filled in: a nested call on this thread gets this unfinished record
    // instead of building another without end. Other threads wait at the lock until the fields are
    // set.
    state.system = system;

    system->name_ = LocalMachineHostName();
    system->ethernetMAC_ = LocalMachineUniqueIdentifier();
    system->bootTime_ = LocalMachineBootTime();
    system->softwareInfo_ = QLSoftwareInfo::currentSoftwareInfo();
    system->hardwareInfo_ = QLHardwareInfo::currentHardwareInfo();
    system->virtualMachine_ = LocalMachineIsVM();

    // Registered last, so that a look-up by id in the registry does not find a record whose name
    // or hardware is still missing.
    registerSystem(system);
    return system;
}

void QLSystem::registerSystem(const boost::shared_ptr<QLSystem>& system) { registry().add(system); }

boost::shared_ptr<QLSystem> QLSystem::registerOrGetSystem(const boost::shared_ptr<QLSystem>& system) {
    // This machine's record is made on demand: make it first, so that a
    // record read from a session never takes its place.
    if (system && system->systemId_ && *system->systemId_ == QLSystemId::currentSystemId()) currentSystem();
    return registry().addOrGet(system);
}

// Returns null for an id that is neither registered nor this machine's. The registry comes first,
// so finding a known record does not cause the local one to be built.
boost::shared_ptr<QLSystem> QLSystem::systemWithId(const QLSystemId& systemId) {
    if (const boost::shared_ptr<QLSystem> found = registry().find(systemId)) return found;
    if (systemId == QLSystemId::currentSystemId()) return currentSystem();
    return boost::shared_ptr<QLSystem>();
}

void QLSystem::getSystemIds(boost::unordered_set<QLSystemId>& systemIds) {
    systemIds.clear();
    // Called for its side effect: the first call registers this machine, so its id can be among
    // those collected. The filter below then accepts every record.
    currentSystem();
    registry().collectIds(systemIds, [](const QLSystemId&, const boost::shared_ptr<QLSystem>&) { return true; });
}

// The local record is also held outside the registry, so currentSystem still returns the same
// object after a flush.
void QLSystem::flushRegisteredSystemes() { registry().flush(); }

std::ostream& operator<<(std::ostream& os, const QLSystem& system) {
    system.getDescription(os);
    return os;
}

// A null pointer prints nothing, so optional records can be streamed without a check.
std::ostream& operator<<(std::ostream& os, const boost::shared_ptr<QLSystem>& system) {
    if (system) system->getDescription(os);
    return os;
}

}  // namespace Quellora
