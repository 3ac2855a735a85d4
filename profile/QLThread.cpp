#include "QLProfile/QLThread.h"

#include <ios>
#include <utility>

#include "QLCore/QLArchiver.h"
#include "QLCore/QLException.h"
#include "QLCore/Internal/QLRegistry.h"
#include "QLCore/QLLogging.h"
#include "QLCore/QLPlatform.h"
#include "QLCore/QLUnarchiver.h"
#include "QLProfile/QLDebugger.h"
#include "QLOrderedLock.h"
#include "QLProfile/QLProcess.h"
#include "QLRefreshHooks.h"
#include "QLRegistrationBatch.h"
#include "QLProfile/QLThreadLinux.h"

namespace Quellora {

const std::string QLThread::PROPERTY_THREAD_TYPE("thread_type");
const std::string QLThread::VAL_THREAD_KERNEL("kernel");
const std::string QLThread::VAL_THREAD_KERNEL_IDLE("idle");
const std::string QLThread::VAL_THREAD_USER("user");
const std::string QLThread::VAL_THREAD_USER_MAIN("main");
const std::string QLThread::PROPERTY_THREAD_GROUP_NAME("thread_group_name");
const std::string QLThread::PROPERTY_THREAD_GROUP_ID("thread_group_id");
const std::string QLThread::PROPERTY_THREAD_EXECUTABLE_PATH("thread_exe_path");

namespace {

// The lock is the thread registry lock (see QLOrderedLock.h): while it is
// held the process registry lock may be taken (a thread asked whether it runs
// looks its process up), never a refresh lock.
typedef QLRegistry<QLThreadId, QLThread, &QLThread::threadId, QLOrderedLockAt<QLOrderedLock::THREAD_REGISTRY>> Registry;

// Never destroyed, so that the registry outlives code running at exit.
Registry& registry() {
    // Held here: the kind's name and the source's are made on the first call
    // only, not on every look-up.
    static Registry& made = Registry::leaked("thread", QL_SOURCE);
    return made;
}

const bool kRegistryMade = (registry(), true);

const std::string kThreadIdKey("ThreadId");
const std::string kNameKey("Name");
const std::string kStartTimeKey("StartTime");
const std::string kExitTimeKey("ExitTime");
const std::string kUserTimeKey("UserTime");
const std::string kSystemTimeKey("SystemTime");
const std::string kPropertiesKey("Properties");
const std::string kArchKey("Arch");

boost::shared_ptr<QLThread> registeredThread(const QLThreadId& id) { return registry().find(id); }

// Whether start time a is later than b, an unknown time being later than
// every known one.
bool startedLater(const boost::posix_time::ptime& a, const boost::posix_time::ptime& b) {
    if (a.is_not_a_date_time()) return !b.is_not_a_date_time();
    if (b.is_not_a_date_time()) return false;
    return a > b;
}

}  // namespace

QLThread::QLThread() : threadId_(&QLThreadId::invalidThreadId()), architecture_(LocalMachineArchitecture()) {
    properties_.setStringForKey(VAL_THREAD_USER, PROPERTY_THREAD_TYPE);
}

QLThread::QLThread(const QLThreadId& threadId)
    : threadId_(&QLThreadId::uniqueThreadId(threadId)), architecture_(LocalMachineArchitecture()) {}

QLThread::QLThread(const QLThreadId& threadId, const boost::posix_time::ptime& startTime,
                   const boost::posix_time::ptime& exitTime)
    : threadId_(&QLThreadId::uniqueThreadId(threadId)),
      startTime_(startTime),
      exitTime_(exitTime),
      architecture_(LocalMachineArchitecture()) {}

QLThread::~QLThread() = default;

void QLThread::encodeWithArchiver(QLArchiver* archiver) const {
    archiver->encodeObjectForKey(threadId_, kThreadIdKey);
    archiver->encodeStringForKey(name_, kNameKey);
    // A live thread that has ended is written with its exit time.
    _updateThreadTimeInfo();
    archiver->encodeTimeForKey(startTime_, kStartTimeKey);
    archiver->encodeTimeForKey(exitTime_, kExitTimeKey);
    archiver->encodeObjectForKey(&properties_, kPropertiesKey);
    archiver->encodeStringForKey(ArchitectureToString(architecture_), kArchKey);
}

const QLThreadId& QLThread::threadId() const { return *threadId_; }

const std::string& QLThread::name() const { return name_; }

void QLThread::setName(const std::string& name) { name_ = name; }

const boost::posix_time::ptime& QLThread::startTime() const {
    _updateThreadTimeInfo();
    return startTime_;
}

void QLThread::setStartTime(const boost::posix_time::ptime& time) { startTime_ = time; }

const boost::posix_time::ptime& QLThread::exitTime() const {
    _updateThreadTimeInfo();
    return exitTime_;
}

void QLThread::setExitTime(const boost::posix_time::ptime& time) { exitTime_ = time; }

bool QLThread::isRunning() const {
    if (!exitTime().is_not_a_date_time()) return false;
    const boost::shared_ptr<QLDebugger> debugger = this->debugger();
    return debugger && debugger->isThreadRunning(threadId());
}

QLArchitecture QLThread::architecture() const { return architecture_; }

void QLThread::setArchitecture(const QLArchitecture& architecture) { architecture_ = architecture; }

void QLThread::getDescription(std::ostream& os) const {
    const long tid = threadId().nativeIdentifier();
    os << "0x" << std::hex << tid << " (" << std::dec << tid << ")";
}

void QLThread::decodeWithUnarchiver(QLUnarchiver* unarchiver) {
    // The identity-aware in-place read: a document written with object
    // uniquing refers to a thread id it wrote earlier (in a context, say).
    QLThreadId threadId;
    unarchiver->decodeObjectForKey(kThreadIdKey, &threadId);
    threadId_ = &QLThreadId::uniqueThreadId(threadId);
    unarchiver->decodeStringForKey(kNameKey, name_);
    unarchiver->decodeTimeForKey(kStartTimeKey, startTime_);
    unarchiver->decodeTimeForKey(kExitTimeKey, exitTime_);
    if (unarchiver->hasValueForKey(kUserTimeKey)) unarchiver->skipElementWithName(kUserTimeKey);
    if (unarchiver->hasValueForKey(kSystemTimeKey)) unarchiver->skipElementWithName(kSystemTimeKey);
    // Read into an empty map, so that an archived kernel thread does not
    // stay a "user" one; then keep what the thread had for other keys.
    QLPropertyMap properties;
    unarchiver->decodeObjectForKey(kPropertiesKey, static_cast<QLUnarchivable*>(&properties));
    properties += properties_;
    properties_ = properties;
    std::string text;
    unarchiver->decodeStringForKey(kArchKey, text);
    architecture_ = ArchitectureFromString(text);
}

boost::shared_ptr<QLDebugger> QLThread::debugger() const {
    if (debugger_) return debugger_;
    const boost::shared_ptr<QLProcess> process = QLProcess::processWithId(threadId().asProcessId(), false, false);
    if (!process) {
        QL_LOG_WARNING("unable to find process for thread " << threadId());
        return debugger_;
    }
    debugger_ = process->debugger();
    return debugger_;
}

void QLThread::_updateThreadTimeInfo() const {}

void QLThread::registerThread(const boost::shared_ptr<QLThread>& thread) { registry().add(thread); }

boost::shared_ptr<QLThread> QLThread::registerOrGetThread(const boost::shared_ptr<QLThread>& thread) {
    return registry().addOrGet(thread);
}

boost::shared_ptr<QLThread> QLThread::threadWithId(const QLThreadId& id, bool update, bool loadSectionMaps) {
    boost::shared_ptr<QLThread> found = registeredThread(id);
    if (found) return found;
    // The registry lock is not held here: the refresh takes the refresh
    // locks first and the registry locks inside them.
    if (update && id.asSystemId() == QLSystemId::currentSystemId()) {
        updateThreadListForProcess(id.asProcessId(), loadSectionMaps);
        return registeredThread(id);
    }
    return boost::shared_ptr<QLThread>();
}

boost::shared_ptr<QLThread> QLThread::threadWithNativeIdentifier(int pid, int64_t tid, bool update,
                                                                 bool loadSectionMaps) {
    // Refreshed before the registry lock is taken (see threadWithId).
    if (update) updateThreadList(loadSectionMaps);
    return registry().latest(
        [pid, tid](const QLThreadId& id, const boost::shared_ptr<QLThread>&) {
            return id.nativeIdentifier() == tid && (pid == -1 || id.asProcessId().nativeIdentifier() == pid);
        },
        [](const boost::shared_ptr<QLThread>& a, const boost::shared_ptr<QLThread>& b) {
            return startedLater(a->startTime(), b->startTime());
        });
}

void QLThread::flushRegisteredThreads() { registry().flush(); }

void QLRegistrationBatch::findThreads(const std::vector<const QLThreadId*>& ids,
                                      std::vector<boost::shared_ptr<QLThread>>& found) {
    registry().findAll(ids.begin(), ids.end(), found);
}

void QLRegistrationBatch::addThreads(std::vector<boost::shared_ptr<QLThread>>&& threads) {
    registry().addAllAbsent(std::move(threads));
}

void QLThread::updateThreadList(bool loadSectionMaps) {
    QLOrderedLock::checkOrder(QLOrderedLock::THREAD_REFRESH);
    if (const QLRefreshHooks::ThreadListRefresh refresh = QLRefreshHooks::threadList.load()) {
        refresh(loadSectionMaps);
        return;
    }
    QLThreadLinux::updateThreadList(loadSectionMaps);
}

void QLThread::updateThreadListForProcess(const QLProcessId& process, bool loadSectionMaps) {
    // The per-process refresh takes the process refresh lock and then the
    // thread refresh lock, one after the other: it starts holding neither.
    QLOrderedLock::checkOrder(QLOrderedLock::PROCESS_REFRESH);
    if (const QLRefreshHooks::ThreadListForProcessRefresh refresh = QLRefreshHooks::threadListForProcess.load()) {
        refresh(process, loadSectionMaps);
        return;
    }
    QLThreadLinux::updateThreadListForProcess(process, loadSectionMaps);
}

void QLThread::getThreadIdsForProcess(ThreadIdSet& ids, const QLProcessId& process, bool onlyRunning, bool update,
                                      bool loadSectionMaps) {
    const bool anyProcess = !process.isValid();
    ids.clear();
    if (update && process.asSystemId() == QLSystemId::currentSystemId())
        updateThreadListForProcess(process, loadSectionMaps);
    // isRunning may take the process registry lock, after this one.
    registry().collectIds(ids, [&](const QLThreadId& id, const boost::shared_ptr<QLThread>& thread) {
        return (anyProcess || id.asProcessId() == process) && (!onlyRunning || thread->isRunning());
    });
}

std::ostream& operator<<(std::ostream& os, const QLThread& thread) {
    thread.getDescription(os);
    return os;
}

std::ostream& operator<<(std::ostream& os, const boost::shared_ptr<QLThread>& thread) {
    if (thread) thread->getDescription(os);
    return os;
}

}  // namespace Quellora
