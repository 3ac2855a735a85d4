/*
 * Keeps what is known of a process (ids, names, times, properties and the sections mapped at its
 * addresses) and the registry through which processes are found by id, pid or name. An address
 * look-up goes from the section map to the ids still waiting for a registered section, then to the
 * debugger, whose answer is cached. Where the map and a waiting id both cover an address, the map
 * wins. The map may be shared, so writes go through ownSectionMap or copySectionMap. Look-ups that
 * refresh the process list do so before they use the registry.
 */
#include "QLProfile/QLProcess.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include <boost/lexical_cast.hpp>
#include <boost/make_shared.hpp>
#include <boost/thread/lock_guard.hpp>
#include <boost/thread/mutex.hpp>

#include "QLCore/Internal/QLCaughtException.h"
#include "QLCore/Internal/QLPathText.h"
#include "QLProfile/QLAbstractCallFrame.h"
#include "QLCore/QLArchiver.h"
#include "QLCore/QLException.h"
#include "QLCore/Internal/QLRegistry.h"
#include "QLCore/QLPlatform.h"
#include "QLCore/QLUnarchiver.h"
#include "QLProfile/QLDebugger.h"
#include "QLOrderedLock.h"
#include "QLOwnSharedCopy.h"
#include "QLProfile/QLProcessLinux.h"
#include "QLProfile/QLProcessLinuxKernel.h"
#include "QLRefreshHooks.h"
#include "QLRegistrationBatch.h"
#include "QLSymbol/QLSection.h"
#include "QLSymbol/QLSymbol.h"
#include "QLProfile/QLThread.h"

namespace Quellora {

const std::string QLProcess::PROPERTY_PROCESS_TYPE("process_type");
const std::string QLProcess::VAL_PROCESS_KERNEL("kernel");
const std::string QLProcess::VAL_PROCESS_USER("user");

namespace {

// The lock is the process registry lock, the last in the order of
// QLOrderedLock.h: nothing that takes another lock of the process and thread
// model runs while it is held.
typedef QLRegistry<QLProcessId, QLProcess, &QLProcess::processId, QLOrderedLockAt<QLOrderedLock::PROCESS_REGISTRY>>
    Registry;

// Never destroyed, so that the registry outlives code running at exit.
Registry& registry() {
    // Held here: the kind's name and the source's are made on the first call
    // only, not on every look-up.
    static Registry& made = Registry::leaked("process", QL_SOURCE);
    return made;
}

// Made when the library loads, before any thread of the process can ask.
const bool kRegistryMade = (registry(), true);

const std::string kProcessIdKey("ProcessId");
const std::string kParentProcessIdKey("ParentProcessId");
const std::string kNameKey("Name");
const std::string kExePathKey("ExePath");
const std::string kCommandKey("Command");
const std::string kUserIdentifierKey("UserIdentifier");
const std::string kIconsKey("Icons");
const std::string kIconDataKey("IconData");
const std::string kStartTimeKey("StartTime");
const std::string kExitTimeKey("ExitTime");
const std::string kUserTimeKey("UserTime");
const std::string kSystemTimeKey("SystemTime");
const std::string kSectRangeMapKey("SectRangeMap");
const std::string kRangesKey("Ranges");
const std::string kRangeKey("Range");
const std::string kValuesKey("Values");
const std::string kValueKey("Value");
const std::string kPropertiesKey("Properties");
const std::string kArchKey("Arch");

// Stands for a user id that is not known. Zero could not serve, being the id of root.
const uint32_t kUnknownUser = 0xFFFFFFFFu;

boost::shared_ptr<QLProcess> registeredProcess(const QLProcessId& id) { return registry().find(id); }

// Whether start time a is later than b, an unknown time being later than
// every known one.
bool startedLater(const boost::posix_time::ptime& a, const boost::posix_time::ptime& b) {
    // Unknown against 10:00 gives true, 10:00 against unknown gives false. Two unknown times give
    // false both ways, so neither comes before the other and the order stays strict.
    if (a.is_not_a_date_time()) return !b.is_not_a_date_time();
    if (b.is_not_a_date_time()) return false;
    return a > b;
}

// The properties of a user process as one starts with them: copied whole,
// where an empty map would hash and insert the one key afresh.
const QLPropertyMap& userProcessProperties() {
    static const QLPropertyMap properties = [] {
        QLPropertyMap made;
        made.setStringForKey(QLProcess::VAL_PROCESS_USER, QLProcess::PROPERTY_PROCESS_TYPE);
        return made;
    }();
    return properties;
}

template <class Map>
void copyEntries(const Map& from, Map& to) {
    for (typename Map::const_iterator it = from.begin(); it != from.end(); ++it)
        to.setValueForRange(it.value(), it.range());
}

}  // namespace

// Both id pointers start at the shared invalid id rather than at null, since processId and
// parentProcessId dereference them without a check.
QLProcess::QLProcess()
    : processId_(&QLProcessId::invalidProcessId()),
      parentProcessId_(&QLProcessId::invalidProcessId()),
      userIdentifier_(kUnknownUser),
      architecture_(LocalMachineArchitecture()) {}

// Keeps the address of the uniqued id, not of the argument, so the argument may be a temporary.
QLProcess::QLProcess(const QLProcessId& processId, const std::string& name, const std::string& executablePath)
    : processId_(&QLProcessId::uniqueProcessId(processId)),
      parentProcessId_(&QLProcessId::invalidProcessId()),
      name_(name),
      executablePath_(executablePath),
      userIdentifier_(kUnknownUser),
      architecture_(LocalMachineArchitecture()) {}

// Delegates with no map at all and then copies the entries, so the process is the sole holder of
// its map. An empty sectionMap leaves it holding none.
QLProcess::QLProcess(const QLProcessId& processId, const std::string& name, const std::string& executablePath,
                     const boost::posix_time::ptime& startTime, const boost::posix_time::ptime& exitTime,
                     const SectionMap& sectionMap)
    : QLProcess(processId, name, executablePath, startTime, exitTime, SharedSectionMap()) {
    copySectionMap(sectionMap);
}

QLProcess::QLProcess(const QLProcessId& processId, const std::string& name, const std::string& executablePath,
                     const boost::posix_time::ptime& startTime, const boost::posix_time::ptime& exitTime,
                     const SharedSectionMap& sectionMap)
    : processId_(&QLProcessId::uniqueProcessId(processId)),
      parentProcessId_(&QLProcessId::invalidProcessId()),
      name_(name),
      executablePath_(executablePath),
      userIdentifier_(kUnknownUser),
      startTime_(startTime),
      exitTime_(exitTime),
      // Written only while no one else holds it (ownSectionMap).
      sectionMap_(boost::const_pointer_cast<SectionMap>(sectionMap)),
      architecture_(LocalMachineArchitecture()) {}

QLProcess::~QLProcess() = default;

boost::shared_ptr<QLSection> QLProcess::sectionForCallFrame(const QLAbstractCallFrame& frame,
                                                            QLRange<unsigned long>& range) const {
    const unsigned long address = frame.address();
    QLRange<unsigned long> found;
    boost::shared_ptr<QLSection> section = heldSectionMap().valueAndRangeForLocation(address, found, true);
    // Settles just the waiting entry at this address and leaves the others. The map is then asked
    // again because the section may have filled only part of the entry: with an id waiting for
    // 0x1000 to 0x3000 and another section already held up to 0x2000, address 0x2800 is answered
    // with 0x2000 to 0x3000.
    if (!section && hasPendingSections() && resolvePendingSectionAt(address))
        section = heldSectionMap().valueAndRangeForLocation(address, found, true);
    if (section) {
        range = found;
        return section;
    }
    const boost::shared_ptr<QLDebugger> debugger = this->debugger();
    if (debugger) {
        section = debugger->sectionForCallFrame(frame, range);
        if (section) {
            // Cached with its range: each section costs one question.
            ownSectionMap().setValueForRange(section, range);
            removePendingRange(range);
            return section;
        }
    }
    // A miss empties the caller's range, so it does not keep one from an earlier look-up.
    range.setValue(0, 0);
    return boost::shared_ptr<QLSection>();
}

boost::shared_ptr<QLSymbol> QLProcess::symbolForCallFrame(const QLAbstractCallFrame& frame,
                                                          QLRange<unsigned long>& range) const {
    QLRange<unsigned long> sectionRange;
    const boost::shared_ptr<QLSection> section = sectionForCallFrame(frame, sectionRange);
    if (section) {
        // Section offsets are 32-bit: taken on the low 32 bits of both.
        const int32_t offset = static_cast<int32_t>(static_cast<uint32_t>(frame.address()) -
                                                    static_cast<uint32_t>(sectionRange.location()));
        const int32_t length = static_cast<int32_t>(static_cast<uint32_t>(sectionRange.length()));
        if (offset < length) {
            QLRange<int> symbolRange;
            const boost::shared_ptr<QLSymbol> symbol = section->symbolAtSectionOffset(offset, symbolRange, true);
            if (symbol) {
                // Turns the symbol's range from section offsets back into addresses. With a
                // section at 0x400000 and a frame at 0x401234 the offset is 0x1234; a symbol at
                // offset 0x1200 of length 0x80 is answered as location 0x401200, length 0x80.
                range.setValue(
                    sectionRange.location() + static_cast<unsigned long>(static_cast<long>(symbolRange.location())),
                    static_cast<unsigned long>(static_cast<long>(symbolRange.length())));
                return symbol;
            }
        }
    }
    range.setValue(0, 0);
    return boost::shared_ptr<QLSymbol>();
}

const QLProcessId& QLProcess::processId() const { return *processId_; }

const QLProcessId& QLProcess::parentProcessId() const { return *parentProcessId_; }

const std::string& QLProcess::name() const { return name_; }

void QLProcess::setName(const std::string& name) { name_ = name; }

const std::string& QLProcess::executablePath() const { return executablePath_; }

void QLProcess::setExecutablePath(const std::string& path) { executablePath_ = path; }

uint32_t QLProcess::userIdentifier() const { return userIdentifier_; }

void QLProcess::setUserIdentifier(uint32_t userIdentifier) { userIdentifier_ = userIdentifier; }

const std::vector<boost::shared_ptr<QLData>>& QLProcess::iconImageData() const { return iconImageData_; }

const boost::posix_time::ptime& QLProcess::startTime() const {
    _updateProcessTimeInfo();
    return startTime_;
}

void QLProcess::setStartTime(const boost::posix_time::ptime& time) { startTime_ = time; }

const boost::posix_time::ptime& QLProcess::exitTime() const {
    _updateProcessTimeInfo();
    return exitTime_;
}

void QLProcess::setExitTime(const boost::posix_time::ptime& time) { exitTime_ = time; }

// A known exit time settles the answer without asking the debugger. Otherwise the debugger
// decides, and a process without one counts as not running.
bool QLProcess::isRunning() const {
    if (!exitTime().is_not_a_date_time()) return false;
    const boost::shared_ptr<QLDebugger> debugger = this->debugger();
    return debugger && debugger->isProcessRunning();
}

// Any refresh is done while the ids are gathered, so the threads are then looked up with both
// flags off. An id that no longer leads to a thread is skipped, and the result can be shorter than
// the id set.
void QLProcess::getThreads(std::vector<boost::shared_ptr<QLThread>>& threads, bool onlyRunning, bool update) const {
    QLThread::ThreadIdSet ids;
    QLThread::getThreadIdsForProcess(ids, processId(), onlyRunning, update, false);
    threads.clear();
    for (const QLThreadId& id : ids) {
        const boost::shared_ptr<QLThread> thread = QLThread::threadWithId(id, false, false);
        if (thread) threads.push_back(thread);
    }
}

void QLProcess::setSectionMap(const SectionMap& sectionMap) {
    // The held map must be caught by its address: copySectionMap clears a map with a single holder
    // before it reads the source, so handing it that same map would lose every entry.
    if (&sectionMap == sectionMap_.get()) {
        // The held map itself. Shared, it is taken as the map of another
        // holder, with the same entries: only what was pending goes.
        if (sectionMap_.use_count() != 1) pendingSections_.reset();
        return;
    }
    pendingSections_.reset();
    copySectionMap(sectionMap);
}

// Takes a share of the map without copying an entry. The waiting ids belonged to the map being
// replaced, so they go first; kept, they would fill gaps in the new one.
void QLProcess::shareSectionMap(const SharedSectionMap& sectionMap) {
    pendingSections_.reset();
    sectionMap_ = boost::const_pointer_cast<SectionMap>(sectionMap);
}

void QLProcess::setSectionAtAddressRange(const boost::shared_ptr<QLSection>& section,
                                         const QLRange<unsigned long>& range) {
    ownSectionMap().setValueForRange(section, range);
    removePendingRange(range);
}

boost::shared_ptr<QLDebugger> QLProcess::debugger() const { return debugger_; }

void QLProcess::setDebugger(const boost::shared_ptr<QLDebugger>& debugger) { debugger_ = debugger; }

QLArchitecture QLProcess::architecture() const { return architecture_; }

void QLProcess::setArchitecture(const QLArchitecture& architecture) { architecture_ = architecture; }

// Gives for example "bash [1234]". The pid is made into text first, so it comes out in decimal
// even on a stream set to hex.
void QLProcess::getDescription(std::ostream& os) const {
    os << name_ << " [" << std::to_string(processId().nativeIdentifier()) << "]";
}

// The elements go out in the order decodeWithUnarchiver reads them, and the two must change
// together. The decoder also passes over Command, UserTime and SystemTime, which are not written
// here.
void QLProcess::encodeWithArchiver(QLArchiver* archiver) const {
    archiver->encodeObjectForKey(processId_, kProcessIdKey);
    archiver->encodeObjectForKey(parentProcessId_, kParentProcessIdKey);
    archiver->encodeStringForKey(name_, kNameKey);
    archiver->encodeStringForKey(executablePath_, kExePathKey);
    archiver->encodeIntegerForKey(userIdentifier_, kUserIdentifierKey);
    archiver->beginElementWithName(kIconsKey);
    for (const boost::shared_ptr<QLData>& icon : iconImageData_)
        if (icon) archiver->encodeObjectForKey(icon.get(), kIconDataKey);
    archiver->endElementWithName(kIconsKey);
    // A live process that has ended is written with its exit time.
    _updateProcessTimeInfo();
    archiver->encodeTimeForKey(startTime_, kStartTimeKey);
    archiver->encodeTimeForKey(exitTime_, kExitTimeKey);

    // Each entry as its range and the id of its section, in address order.
    // Sections still known only by id are written as read, where the
    // section map does not cover them; entries without a section are left
    // out.
    resolvePendingSections();
    std::vector<QLRange<unsigned long>> ranges;
    std::vector<const QLSectionId*> ids;
    // Taken after resolvePendingSections, which can put a private copy in place of a shared map; a
    // reference taken before it could be to the map left behind.
    const SectionMap& held = heldSectionMap();
    if (!hasPendingSections()) {
        for (SectionMap::const_iterator it = held.begin(); it != held.end(); ++it) {
            if (!it.value()) continue;
            ranges.push_back(it.range());
            ids.push_back(&it.value()->sectionId());
        }
    } else {
        // Works on a copy, so that writing leaves the waiting ids alone, and lays the held entries
        // over it. With id A waiting for 0x1000 to 0x4000 and section B held for 0x2000 to 0x3000,
        // the document gets A, B, A with the ranges split at 0x2000 and 0x3000. A held entry
        // without a section cuts a hole instead.
        PendingSectionMap view(*pendingSections_);
        for (SectionMap::const_iterator it = held.begin(); it != held.end(); ++it) {
            if (it.value())
                view.setValueForRange(&it.value()->sectionId(), it.range());
            else
                view.removeRange(it.range());
        }
        for (PendingSectionMap::const_iterator it = view.begin(); it != view.end(); ++it) {
            ranges.push_back(it.range());
            ids.push_back(it.value());
        }
    }
    archiver->beginElementWithName(kSectRangeMapKey);
    archiver->beginElementWithName(kRangesKey);
    for (const QLRange<unsigned long>& range : ranges) archiver->encodeObjectForKey(&range, kRangeKey);
    archiver->endElementWithName(kRangesKey);
    archiver->beginElementWithName(kValuesKey);
    for (const QLSectionId* id : ids) archiver->encodeObjectForKey(id, kValueKey);
    archiver->endElementWithName(kValuesKey);
    archiver->endElementWithName(kSectRangeMapKey);

    archiver->encodeObjectForKey(&properties(), kPropertiesKey);
    archiver->encodeStringForKey(ArchitectureToString(architecture_), kArchKey);
}

void QLProcess::decodeWithUnarchiver(QLUnarchiver* unarchiver) {
    // Ids are read with the identity-aware in-place form: a document written
    // with object uniquing refers to an id it wrote earlier instead of
    // repeating it.
    QLProcessId processId;
    unarchiver->decodeObjectForKey(kProcessIdKey, &processId);
    processId_ = &QLProcessId::uniqueProcessId(processId);
    if (unarchiver->hasValueForKey(kParentProcessIdKey)) {
        QLProcessId parent;
        unarchiver->decodeObjectForKey(kParentProcessIdKey, &parent);
        parentProcessId_ = &QLProcessId::uniqueProcessId(parent);
    }
    unarchiver->decodeStringForKey(kNameKey, name_);
    unarchiver->decodeStringForKey(kExePathKey, executablePath_);
    if (unarchiver->hasValueForKey(kCommandKey)) unarchiver->skipElementWithName(kCommandKey);
    std::string text;
    unarchiver->decodeStringForKey(kUserIdentifierKey, text);
    // Base 0 takes decimal, hex with 0x and octal with a leading 0. Text without digits gives 0.
    // The value is cut to 32 bits, so both "4294967295" and "-1" come out as kUnknownUser.
    userIdentifier_ = static_cast<uint32_t>(std::strtoull(text.c_str(), nullptr, 0));

    unarchiver->enterElementWithName(kIconsKey);
    iconImageData_.clear();
    while (unarchiver->hasValueForKey(kIconDataKey)) {
        boost::shared_ptr<QLData> icon;
        unarchiver->decodeObjectForKey(kIconDataKey, icon);
        iconImageData_.push_back(icon);
    }
    unarchiver->exitElementWithName(kIconsKey);

    unarchiver->decodeTimeForKey(kStartTimeKey, startTime_);
    unarchiver->decodeTimeForKey(kExitTimeKey, exitTime_);
    if (unarchiver->hasValueForKey(kUserTimeKey)) unarchiver->skipElementWithName(kUserTimeKey);
    if (unarchiver->hasValueForKey(kSystemTimeKey)) unarchiver->skipElementWithName(kSystemTimeKey);

    unarchiver->enterElementWithName(kSectRangeMapKey);
    std::vector<QLRange<unsigned long>> ranges;
    unarchiver->enterElementWithName(kRangesKey);
    while (unarchiver->hasValueForKey(kRangeKey)) {
        QLRange<unsigned long> range;
        unarchiver->decodeObjectForKey(kRangeKey, &range);
        ranges.push_back(range);
    }
    unarchiver->exitElementWithName(kRangesKey);
    std::vector<const QLSectionId*> ids;
    unarchiver->enterElementWithName(kValuesKey);
    while (unarchiver->hasValueForKey(kValueKey)) {
        QLSectionId id;
        unarchiver->decodeObjectForKey(kValueKey, &id);
        ids.push_back(&QLSectionId::uniqueSectionId(id));
    }
    unarchiver->exitElementWithName(kValuesKey);
    if (ranges.size() != ids.size()) QL_THROW("unequal number of values and ranges");
    // Paired by position. A section whose module is registered goes into
    // the map now; the others wait, by id, for their module (a session
    // document holds its modules after its processes).
    for (std::size_t i = 0; i < ranges.size(); ++i) {
        // Each entry takes its range out of the other map, so of two overlapping entries the later
        // one wins whichever map each goes to. If the first puts a section at 0x1000 to 0x3000 and
        // the second has an unregistered id for 0x2000 to 0x3000, the section keeps 0x1000 to
        // 0x2000 and the id waits for the rest. An empty range with an unregistered id is dropped.
        const boost::shared_ptr<QLSection> section = QLSection::sectionWithId(*ids[i]);
        if (section) {
            ownSectionMap().setValueForRange(section, ranges[i]);
            removePendingRange(ranges[i]);
        } else if (ranges[i].length() > 0) {
            pendingSections().setValueForRange(ids[i], ranges[i]);
            removeSectionRange(ranges[i]);
        }
    }
    unarchiver->exitElementWithName(kSectRangeMapKey);

    unarchiver->decodeObjectForKey(kPropertiesKey, static_cast<QLUnarchivable*>(&mutableProperties()));
    unarchiver->decodeStringForKey(kArchKey, text);
    architecture_ = ArchitectureFromString(text);
}

// Fills gaps from the other process: a parent id or time already known here stays, and name, path,
// user id, properties and architecture are not touched. For sections it is the other way round,
// the other's entries replacing those here. Both throws come before this process is changed.
// Merging with null or with itself does nothing.
void QLProcess::_merge(const boost::shared_ptr<QLProcess>& other) {
    if (!other || other.get() == this) return;
    if (!(processId() == other->processId())) QL_THROW("inconsistent process ids");
    const QLProcessId& otherParent = other->parentProcessId();
    if (!parentProcessId_->isValid()) {
        if (otherParent.isValid()) parentProcessId_ = &QLProcessId::uniqueProcessId(otherParent);
    } else if (otherParent.isValid() && !(*parentProcessId_ == otherParent)) {
        QL_THROW("inconsistent parent process ids");
    }
    for (const boost::shared_ptr<QLData>& icon : other->iconImageData()) {
        // Compares pointers, not image bytes: the same icon object is added once, while two
        // objects with equal content are both kept.
        if (std::find(iconImageData_.begin(), iconImageData_.end(), icon) == iconImageData_.end())
            iconImageData_.push_back(icon);
    }
    if (startTime_.is_not_a_date_time()) startTime_ = other->startTime();
    if (exitTime_.is_not_a_date_time()) exitTime_ = other->exitTime();

    // The other's map lies over this one's; what it still knows only by id
    // (and its map does not cover) comes along by id.
    resolvePendingSections();
    // Asked before the other's waiting ids are looked at, because the call settles those whose
    // section is registered by now and may load the map from the other's debugger. What is still
    // waiting afterwards has no section to offer.
    const SectionMap& otherMap = other->sectionMap();
    if (other->hasPendingSections()) {
        PendingSectionMap uncovered(*other->pendingSections_);
        for (SectionMap::const_iterator it = otherMap.begin(); it != otherMap.end(); ++it)
            uncovered.removeRange(it.range());
        for (PendingSectionMap::const_iterator it = uncovered.begin(); it != uncovered.end(); ++it) {
            pendingSections().setValueForRange(it.value(), it.range());
            removeSectionRange(it.range());
        }
    }
    // The test for emptiness spares copying a shared map when there is nothing to add. If both
    // processes share one map, this one gets its own copy first, and otherMap stays valid because
    // the other still holds it. Ids waiting here under the added ranges are left in place; they do
    // no harm, as the section map wins over them.
    if (!otherMap.isEmpty()) ownSectionMap() += otherMap;
}

// Settles what can be settled, then loads from the debugger, but only while there is neither an
// entry nor a waiting id. Though const, it can therefore change the held map, and a reference from
// an earlier call may no longer be to the current one.
const QLProcess::SectionMap& QLProcess::sectionMap() const {
    resolvePendingSections();
    if (heldSectionMap().isEmpty() && !hasPendingSections()) _loadSectionMap();
    return heldSectionMap();
}

// The call to sectionMap is made for its effect. Without it a first entry written by the caller
// would make the map non-empty, and the debugger's sections would then not be loaded.
QLProcess::SectionMap& QLProcess::mutableSectionMap() {
    sectionMap();
    return ownSectionMap();
}

const QLProcess::SectionMap& QLProcess::emptySectionMap() {
    // Never destroyed: processes may be asked while the program exits.
    static const SectionMap* const empty = new SectionMap();
    return *empty;
}

// Can replace the held map, so a reference got from heldSectionMap earlier must not be used to see
// what is written through this one.
QLProcess::SectionMap& QLProcess::ownSectionMap() const {
    // Another process's map is copied in location order, as a map handed to
    // a process always was.
    return ownSharedCopy(sectionMap_);
}

// Replaces the entries without disturbing other holders. A map held here alone is cleared and
// filled again, so the source must not be that map. Otherwise this process lets go of its share:
// an empty source leaves it with no map, and a filled one is copied into a new map that takes the
// old one's place only when complete.
void QLProcess::copySectionMap(const SectionMap& sectionMap) const {
    if (sectionMap_ && sectionMap_.use_count() == 1) {
        sectionMap_->clear();
        copyEntries(sectionMap, *sectionMap_);
    } else if (sectionMap.isEmpty()) {
        sectionMap_.reset();
    } else {
        const boost::shared_ptr<SectionMap> copy = boost::make_shared<SectionMap>();
        copyEntries(sectionMap, *copy);
        sectionMap_ = copy;
    }
}

void QLProcess::addDeferredUserType() const {
    // One lock for all processes: taken once a process at most, and nothing
    // else is locked while it is held.
    static boost::mutex& lock = *new boost::mutex();
    const boost::lock_guard<boost::mutex> guard(lock);
    // Another thread may have done the work while this one waited for the lock. Relaxed order is
    // enough, since the flag is cleared under the same lock.
    if (!userTypeDeferred_.load(std::memory_order_relaxed)) return;
    if (properties_.isEmpty())
        properties_ = userProcessProperties();
    else
        properties_.setStringForKey(VAL_PROCESS_USER, PROPERTY_PROCESS_TYPE);
    // Cleared last and with release order: a thread that reads false with acquire order sees the
    // finished properties. Cleared before the map is written, the flag would let it read the map
    // halfway through the change.
    userTypeDeferred_.store(false, std::memory_order_release);
}

QLProcess::PendingSectionMap& QLProcess::pendingSections() const {
    if (!pendingSections_) pendingSections_.reset(new PendingSectionMap());
    return *pendingSections_;
}

void QLProcess::removeSectionRange(const QLRange<unsigned long>& range) const {
    // Looks before it writes, because ownSectionMap would copy a shared map, or make a missing
    // one, even with nothing to remove.
    if (heldSectionMap().containsValueForRange(range)) ownSectionMap().removeRange(range);
}

// Called before the times are read by startTime, exitTime and encodeWithArchiver; this body leaves
// them as they are.
void QLProcess::_updateProcessTimeInfo() const {}

void QLProcess::_loadSectionMap() const {
    boost::shared_ptr<QLDebugger> debugger = debugger_;
    if (!debugger) debugger = this->debugger();
    if (!debugger) return;
    const SectionMap& map = debugger->sectionMap(false);
    // The debugger may answer with the very map held here. Copying it onto itself would clear it
    // first, as in setSectionMap.
    if (&map == sectionMap_.get()) return;
    copySectionMap(map);
}

void QLProcess::resolvePendingSections() const {
    if (!hasPendingSections()) return;
    // Loops over a copy, since removePendingRange changes the waiting map inside the loop. An id
    // whose section is still not registered stays and is tried again on the next call.
    std::vector<std::pair<QLRange<unsigned long>, const QLSectionId*>> entries(pendingSections_->begin(),
                                                                               pendingSections_->end());
    for (const auto& entry : entries) {
        const boost::shared_ptr<QLSection> section = QLSection::sectionWithId(*entry.second);
        if (!section) continue;
        fillUncovered(section, entry.first);
        removePendingRange(entry.first);
    }
}

// Settles the one waiting entry that covers the address, over its whole range and not just at the
// address. True means that the entry was settled, not which section the address now has, so the
// caller asks the section map again.
bool QLProcess::resolvePendingSectionAt(unsigned long address) const {
    if (!pendingSections_) return false;
    QLRange<unsigned long> range;
    const QLSectionId* id = pendingSections_->valueAndRangeForLocation(address, range, true);
    if (!id) return false;
    const boost::shared_ptr<QLSection> section = QLSection::sectionWithId(*id);
    if (!section) return false;
    fillUncovered(section, range);
    removePendingRange(range);
    return true;
}

// Gives the section to the parts of the range that the map does not cover yet, walking the gaps
// from low to high. For 0x1000 to 0x5000 with 0x2000 to 0x3000 covered, the loop writes 0x1000 to
// 0x2000 and moves on to 0x3000, and the last line writes 0x3000 to 0x5000. The covered ranges are
// gathered beforehand, so the writes do not disturb the walk.
void QLProcess::fillUncovered(const boost::shared_ptr<QLSection>& section, const QLRange<unsigned long>& range) const {
    std::vector<QLRange<unsigned long>> covered;
    heldSectionMap().getRangesInRange(range, covered);
    unsigned long from = range.location();
    const unsigned long end = range.end();
    for (const QLRange<unsigned long>& entry : covered) {
        if (entry.location() > from)
            ownSectionMap().setValueForRange(section, QLRange<unsigned long>(from, entry.location() - from));
        // Never steps back, and copes with entries that reach over the edges. For the range 0x1000
        // to 0x5000, an entry from 0x0800 to 0x1800 writes nothing and moves the start to 0x1800;
        // one ending at 0x6000 moves it past the end, so the last write is left out.
        from = std::max(from, entry.end());
    }
    if (from < end) ownSectionMap().setValueForRange(section, QLRange<unsigned long>(from, end - from));
}

void QLProcess::registerProcess(const boost::shared_ptr<QLProcess>& process) { registry().add(process); }

boost::shared_ptr<QLProcess> QLProcess::registerOrGetProcess(const boost::shared_ptr<QLProcess>& process) {
    // This machine's kernel process is made on demand: make it first, so
    // that a process read from a session never takes its place.
    if (process && process->processId().nativeIdentifier() == 0 &&
        process->processId().asSystemId() == QLSystemId::currentSystemId())
        kernelProcessForSystem(QLSystemId::currentSystemId(), false);
    return registry().addOrGet(process);
}

// A registered process is answered at once, even when update is set. The refresh is tried only on
// a miss, and only for a positive pid of this machine.
boost::shared_ptr<QLProcess> QLProcess::processWithId(const QLProcessId& id, bool update, bool loadSectionMap) {
    boost::shared_ptr<QLProcess> found = registeredProcess(id);
    if (found) return found;
    // The registry lock is not held here: the refresh takes the process
    // refresh lock first and the registry lock inside it. The id given is
    // looked up again, not the refresh's answer, so a pid that now belongs
    // to a newer task stays a miss.
    if (update && id.nativeIdentifier() > 0 && id.asSystemId() == QLSystemId::currentSystemId()) {
        if (updateProcessList(id.nativeIdentifier(), loadSectionMap).isValid()) return registeredProcess(id);
    }
    return boost::shared_ptr<QLProcess>();
}

boost::shared_ptr<QLProcess> QLProcess::processWithNativeIdentifier(int pid, bool update, bool loadSectionMap) {
    // Pid 0 is the kernel process, never a task of /proc: only a registered
    // kernel process answers for it.
    if (update && pid > 0) {
        // Refreshed before the registry lock is taken (see processWithId).
        const QLProcessId& refreshed = updateProcessList(pid, loadSectionMap);
        if (refreshed.isValid()) {
            const boost::shared_ptr<QLProcess> process = processWithId(refreshed, false, false);
            if (process) return process;
        }
    }
    // Several registered processes can have the same pid, from other systems or because the pid
    // was used again. The one started last is taken: of two with pid 500, started at 09:00 and
    // 11:00, the second. An unknown start time beats both.
    return registry().latest(
        [pid](const QLProcessId& id, const boost::shared_ptr<QLProcess>&) { return id.nativeIdentifier() == pid; },
        [](const boost::shared_ptr<QLProcess>& a, const boost::shared_ptr<QLProcess>& b) {
            return startedLater(a->startTime(), b->startTime());
        });
}

// The load flag counts for this machine only. Another system's kernel is looked up and not made,
// so the answer is null unless it has been registered.
boost::shared_ptr<QLProcess> QLProcess::kernelProcessForSystem(const QLSystemId& system, bool load) {
    // This machine's kernel is made on first demand.
    if (system == QLSystemId::currentSystemId()) return QLProcessLinuxKernel::currentKernelProcess(load);
    // Another system's kernel is process 0, ordered by the boot time of its
    // system, which is also the system id's order.
    const QLProcessId& id = QLProcessId::uniqueProcessId(system, 0, static_cast<unsigned long>(system.order()));
    return processWithId(id, false, false);
}

void QLProcess::flushRegisteredProcesses() { registry().flush(); }

// Defined here, with addProcesses below, because the registry can be reached only from this
// source. It looks up the whole list of ids in one registry call.
void QLRegistrationBatch::findProcesses(const std::vector<const QLProcessId*>& ids,
                                        std::vector<boost::shared_ptr<QLProcess>>& found) {
    registry().findAll(ids.begin(), ids.end(), found);
}

void QLRegistrationBatch::addProcesses(std::vector<boost::shared_ptr<QLProcess>>&& processes) {
    registry().addAllAbsent(std::move(processes));
}

void QLProcess::updateProcessList(bool loadSectionMaps) {
    QLOrderedLock::checkOrder(QLOrderedLock::PROCESS_REFRESH);
    // The hook is loaded once into a local, so the pointer tested is the pointer called even if
    // another thread changes it in between. The lock order is checked before, whichever refresh
    // then runs.
    if (const QLRefreshHooks::ProcessListRefresh refresh = QLRefreshHooks::processList.load()) {
        refresh(loadSectionMaps);
        return;
    }
    QLProcessLinux::updateProcessList(loadSectionMaps);
}

const QLProcessId& QLProcess::updateProcessList(int pid, bool loadSectionMap) {
    QLOrderedLock::checkOrder(QLOrderedLock::PROCESS_REFRESH);
    if (const QLRefreshHooks::ProcessRefresh refresh = QLRefreshHooks::process.load())
        return refresh(pid, loadSectionMap);
    return QLProcessLinux::updateProcessList(pid, loadSectionMap);
}

// An invalid system stands for every system, but it brings no refresh: update takes effect only
// when this machine's own id is given. The refresh comes before the registry is read, so that
// processes it registers are among the ids.
void QLProcess::getProcessIdsForSystem(const QLSystemId& system, ProcessIdSet& ids, bool onlyRunning, bool update,
                                       bool loadSectionMaps) {
    const bool anySystem = !system.isValid();
    ids.clear();
    if (update && system == QLSystemId::currentSystemId()) updateProcessList(loadSectionMaps);
    registry().collectIds(ids, [&](const QLProcessId&, const boost::shared_ptr<QLProcess>& process) {
        return (anySystem || process->processId().asSystemId() == system) && (!onlyRunning || process->isRunning());
    });
}

// A name that is wholly a number is tried as a pid first: "1234" gives the process with that pid
// alone, and only if there is none are processes named "1234" sought. "12ab" goes straight to the
// names. The pid may match a process that has ended or belongs to another system, while the search
// by name takes in running processes of this machine.
void QLProcess::getProcessesWithName(const std::string& name, std::vector<boost::shared_ptr<QLProcess>>& processes,
                                     bool update, bool loadSectionMaps) {
    processes.clear();
    int pid = 0;
    if (boost::conversion::try_lexical_convert(name, pid)) {
        const boost::shared_ptr<QLProcess> process = processWithNativeIdentifier(pid, update, loadSectionMaps);
        if (process) {
            processes.push_back(process);
            return;
        }
        // The refresh has run.
        update = false;
    }
    ProcessIdSet ids;
    getProcessIdsForSystem(QLSystemId::currentSystemId(), ids, true, update, loadSectionMaps);
    for (const QLProcessId& id : ids) {
        const boost::shared_ptr<QLProcess> process = processWithId(id, false, false);
        if (!process) continue;
        if (process->name() == name) {
            processes.push_back(process);
            continue;
        }
        // The file name of the executable counts as well, so a process named "worker" that runs
        // /usr/bin/python3 is found as "python3". A failure here is logged and costs only this
        // process, not the rest of the search.
        try {
            if (QLPathText::fileName(process->executablePath()) == name) processes.push_back(process);
        } catch (...) {
            QL_LOG_DEBUG("no executable path of " << id << " - " << QLCaughtExceptionText());
        }
    }
}

std::ostream& operator<<(std::ostream& os, const QLProcess& process) {
    process.getDescription(os);
    return os;
}

std::ostream& operator<<(std::ostream& os, const boost::shared_ptr<QLProcess>& process) {
    if (process) process->getDescription(os);
    return os;
}

}  // namespace Quellora
