#include "QLProfile/QLProcessLinux.h"

#include <utility>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/make_shared.hpp>

#include "QLCore/QLLogging.h"
#include "QLCore/QLPlatform.h"
#include "QLProfile/QLDebuggerLinux.h"
#include "QLOrderedLock.h"
#include "QLOwnSharedCopy.h"
#include "QLTaskIdentityLinux.h"

namespace Quellora {

boost::recursive_mutex QLProcessLinux::processIdMapLock_;

namespace {

// Makes, registers and, when asked, loads the section map of the process of
// the id. Throws when any of it fails.
void createProcess(const QLProcessId& id, bool loadSectionMap) {
    const boost::shared_ptr<QLProcess> process(new QLProcessLinux(id, std::string(), std::string()));
    QLProcess::registerProcess(process);
    if (loadSectionMap) process->sectionMap();
}

}  // namespace

QLProcessLinux::QLProcessLinux(const QLProcessId& id, const std::string& name, const std::string& executablePath)
    : QLProcess(id, name, executablePath), taskInfo_(id.nativeIdentifier()), moduleAddrBuckets_(11) {
    fillFromTask();
    startTime_ = taskInfo_.startTime();
    architecture_ = taskInfo_.architecture(executablePath_);
    properties_.setStringForKey(VAL_PROCESS_USER, PROPERTY_PROCESS_TYPE);
}

QLProcessLinux::QLProcessLinux(const QLProcessId& id, const std::string& name, const std::string& executablePath,
                               const boost::posix_time::ptime& startTime, const boost::posix_time::ptime& exitTime,
                               const ModuleAddrMap& moduleAddrMap, const SectionMap& sectionMap)
    : QLProcess(id, name, executablePath, startTime, exitTime, sectionMap),
      taskInfo_(id.nativeIdentifier()),
      moduleAddrMap_(boost::make_shared<ModuleAddrMap>(moduleAddrMap)),
      moduleAddrBuckets_(0) {
    fillFromTaskOrRecord();
}

QLProcessLinux::QLProcessLinux(const QLProcessId& id, const std::string& name, const std::string& executablePath,
                               const boost::posix_time::ptime& startTime, const boost::posix_time::ptime& exitTime,
                               ModuleAddrMap&& moduleAddrMap, SectionMap&& sectionMap)
    : QLProcess(id, name, executablePath, startTime, exitTime, SharedSectionMap()),
      taskInfo_(id.nativeIdentifier()),
      moduleAddrMap_(boost::make_shared<ModuleAddrMap>(std::move(moduleAddrMap))),
      moduleAddrBuckets_(0) {
    if (!sectionMap.isEmpty()) {
        sectionMap_ = boost::make_shared<SectionMap>();
        sectionMap_->swap(sectionMap);
    }
    fillFromTaskOrRecord();
}

QLProcessLinux::QLProcessLinux(const QLProcessId& id, const std::string& name, const std::string& executablePath,
                               const boost::posix_time::ptime& startTime, const boost::posix_time::ptime& exitTime,
                               ModuleAddrMap&& moduleAddrMap, const SharedSectionMap& sectionMap)
    : QLProcessLinux(id, name, executablePath, startTime, exitTime,
                     SharedModuleAddrMap(boost::make_shared<ModuleAddrMap>(std::move(moduleAddrMap))), sectionMap) {}

QLProcessLinux::QLProcessLinux(const QLProcessId& id, const std::string& name, const std::string& executablePath,
                               const boost::posix_time::ptime& startTime, const boost::posix_time::ptime& exitTime,
                               const SharedModuleAddrMap& moduleAddrMap, const SharedSectionMap& sectionMap)
    : QLProcess(id, name, executablePath, startTime, exitTime, sectionMap),
      taskInfo_(id.nativeIdentifier()),
      // Written only while no one else holds it (ownModuleAddrMap).
      moduleAddrMap_(boost::const_pointer_cast<ModuleAddrMap>(moduleAddrMap)),
      moduleAddrBuckets_(0) {
    fillFromTaskOrRecord();
}

void QLProcessLinux::fillFromTaskOrRecord() {
    // Most processes made this way have ended and left no /proc entry: every
    // read there would fail (each tried as root and then as the starting
    // user), so what they would leave is set straight away.
    const bool ended = QLTaskIdentityLinux::hasNoTask(taskInfo_.pid());
    if (ended)
        fillAsEnded();
    else
        fillFromTask();
    if (startTime_.is_not_a_date_time()) startTime_ = taskInfo_.startTime();
    // An executable /proc cannot show is taken as one of this machine.
    architecture_ = ended ? LocalMachineArchitecture() : taskInfo_.architecture();
    if (architecture_ == 0) {
        for (const ModuleAddrMap::value_type& entry : moduleAddrMap()) {
            if (entry.first.architecture() != 0) {
                architecture_ = entry.first.architecture();
                break;
            }
        }
    }
    // Added when first asked for: most processes made this way never are.
    deferUserProcessType();
}

QLProcessLinux::~QLProcessLinux() = default;

void QLProcessLinux::fillFromTask() {
    const int ppid = taskInfo_.ppid();
    if (ppid > 0) parentProcessId_ = &QLProcessId::uniqueProcessId(QLProcessIdFromNativeIdentifier(ppid));
    // The executable's link is read once, for the name too.
    const std::string path = taskInfo_.executable();
    const std::string name = taskInfo_.name(path);
    if (!name.empty()) name_ = name;
    if (!path.empty()) executablePath_ = path;
    userIdentifier_ = taskInfo_.realUID();
    deferIcon();
}

void QLProcessLinux::fillAsEnded() {
    // The user of a status record that could not be read, whatever its task.
    static const uint32_t unreadUser = QLTaskInfoLinux::QLProcStatusValues(0).uid[0];
    userIdentifier_ = unreadUser;
    deferIcon();
}

boost::shared_ptr<QLDebugger> QLProcessLinux::debugger() const {
    if (!debugger_) debugger_.reset(new QLDebuggerLinux(const_cast<QLProcessLinux&>(*this), false, false));
    return debugger_;
}

void QLProcessLinux::setModuleAddrMap(const ModuleAddrMap& moduleAddrMap) {
    if (&moduleAddrMap == moduleAddrMap_.get()) return;
    // A shared map is let go of, not copied only to be overwritten.
    if (moduleAddrMap_ && moduleAddrMap_.use_count() != 1) moduleAddrMap_.reset();
    ownModuleAddrMap() = moduleAddrMap;
}

void QLProcessLinux::shareModuleAddrMap(const SharedModuleAddrMap& moduleAddrMap) {
    moduleAddrMap_ = boost::const_pointer_cast<ModuleAddrMap>(moduleAddrMap);
}

void QLProcessLinux::setModuleStartAddress(const QLModuleId& module, uint64_t address) {
    ownModuleAddrMap()[module] = address;
}

uint64_t QLProcessLinux::moduleStartAddress(const QLModuleId& module) const {
    const ModuleAddrMap& held = moduleAddrMap();
    const ModuleAddrMap::const_iterator found = held.find(module);
    if (found != held.end()) return found->second;
    const boost::shared_ptr<QLDebugger> debugger = this->debugger();
    if (!debugger) return 0;
    const uint64_t address = debugger->moduleStartAddress(module);
    if (address != 0) ownModuleAddrMap()[module] = address;
    return address;
}

const QLProcessLinux::ModuleAddrMap& QLProcessLinux::emptyModuleAddrMap() {
    // Never destroyed: processes may be asked while the program exits.
    static const ModuleAddrMap* const empty = new ModuleAddrMap();
    return *empty;
}

QLProcessLinux::ModuleAddrMap& QLProcessLinux::ownModuleAddrMap() const {
    return moduleAddrBuckets_ != 0 ? ownSharedCopy(moduleAddrMap_, moduleAddrBuckets_) : ownSharedCopy(moduleAddrMap_);
}

void QLProcessLinux::_updateProcessTimeInfo() const {
    if (!exitTime_.is_not_a_date_time()) return;
    if (QLTaskIdentityLinux::taskExists(taskInfo_.pid()) && QLTaskIdentityLinux::isSameProcess(processId())) return;
    exitTime_ = boost::posix_time::second_clock::universal_time();
}

const QLProcessId& QLProcessLinux::updateProcessList(int pid, bool loadSectionMap) {
    QLOrderedLock refresh(processIdMapLock_, QLOrderedLock::PROCESS_REFRESH);
    // /proc shows no pid 0: its id is the kernel process's, which only the
    // kernel process itself registers. No user process is made for it.
    if (pid <= 0) return QLProcessId::invalidProcessId();
    const QLProcessId& id = QLProcessIdFromNativeIdentifier(pid);
    if (!id.isValid()) return QLProcessId::invalidProcessId();
    // Tested under the registry lock, which other threads register under.
    if (QLProcess::processWithId(id, false, false)) return id;
    try {
        createProcess(id, loadSectionMap);
    } catch (const std::exception&) {
        QL_LOG_ERROR("failed to create process object for " << id);
        return QLProcessId::invalidProcessId();
    }
    return id;
}

void QLProcessLinux::updateProcessList(bool loadSectionMaps) {
    QLOrderedLock refresh(processIdMapLock_, QLOrderedLock::PROCESS_REFRESH);
    QLTaskInfoLinux::ProcessIdSet ids;
    QLTaskInfoLinux::getProcessIds(ids, false);
    for (const QLProcessId& id : ids) {
        const boost::shared_ptr<QLProcess> registered = QLProcess::processWithId(id, false, false);
        if (registered) {
            if (loadSectionMaps) registered->sectionMap();
            continue;
        }
        try {
            createProcess(id, loadSectionMaps);
        } catch (const std::exception&) {
            QL_LOG_ERROR("failed to create process object for " << id);
        }
    }
}

}  // namespace Quellora
