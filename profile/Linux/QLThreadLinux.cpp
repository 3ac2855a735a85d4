#include "QLProfile/QLThreadLinux.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "QLCore/QLLogging.h"
#include "QLCore/QLPlatform.h"
#include "QLOrderedLock.h"
#include "QLProfile/QLProcess.h"
#include "QLProfile/QLProcessLinux.h"
#include "QLTaskIdentityLinux.h"

namespace Quellora {

boost::recursive_mutex QLThreadLinux::threadIdMapLock_;

namespace {

// Registers the process when the registry lacks it, and loads its section
// map when asked. False, logged, when it cannot be made or registered.
bool ensureProcess(const QLProcessId& id, bool loadSectionMap) {
    // Pid 0 is the kernel process, made only as such.
    if (id.nativeIdentifier() <= 0) return false;
    try {
        // Tested under the registry lock, which other threads register under.
        boost::shared_ptr<QLProcess> process = QLProcess::processWithId(id, false, false);
        if (!process) {
            process.reset(new QLProcessLinux(id, std::string(), std::string()));
            QLProcess::registerProcess(process);
        }
        if (loadSectionMap) process->sectionMap();
        return true;
    } catch (const std::exception&) {
        QL_LOG_ERROR("failed to create process object for " << id);
        return false;
    }
}

// Makes and registers the thread when the registry lacks it; logs a
// failure and goes on.
void ensureThread(const QLThreadId& id) {
    if (QLThread::threadWithId(id, false, false)) return;
    try {
        QLThread::registerThread(boost::shared_ptr<QLThread>(new QLThreadLinux(id)));
    } catch (const std::exception&) {
        QL_LOG_ERROR("failed to create thread object for " << id);
    }
}

}  // namespace

QLThreadLinux::QLThreadLinux(const QLThreadId& id, const boost::posix_time::ptime& startTime,
                             const boost::posix_time::ptime& exitTime)
    : QLThread(id, startTime, exitTime), taskInfo_(static_cast<int>(id.nativeIdentifier())) {
    // A thread made this way has mostly ended and left no /proc entry, whose
    // executable would be unknown: such a thread runs code of this machine.
    architecture_ =
        QLTaskIdentityLinux::hasNoTask(taskInfo_.pid()) ? LocalMachineArchitecture() : taskInfo_.architecture();
}

QLThreadLinux::QLThreadLinux(const QLThreadId& id) : QLThread(id), taskInfo_(static_cast<int>(id.nativeIdentifier())) {
    // The start the thread's id was made with when its process's threads
    // were listed, rather than read again.
    uint64_t listed = 0;
    startTime_ = QLTaskInfoLinux::listedThreadStartJiffies(id, listed) ? QLTaskInfoLinux::startTimeOfJiffies(listed)
                                                                       : taskInfo_.startTime();
    architecture_ = taskInfo_.architecture();
    setThreadType(taskInfo_.executable().empty());
}

QLThreadLinux::QLThreadLinux(const QLThreadId& id, const QLProcess& process)
    : QLThread(id), taskInfo_(static_cast<int>(id.nativeIdentifier())) {
    startTime_ = taskInfo_.startTime();
    architecture_ = process.architecture();
    setThreadType(process.executablePath().empty());
}

void QLThreadLinux::setThreadType(bool kernel) {
    const std::string* type = &VAL_THREAD_USER;
    if (kernel)
        type = &VAL_THREAD_KERNEL;
    else if (threadId().nativeIdentifier() == threadId().asProcessId().nativeIdentifier())
        type = &VAL_THREAD_USER_MAIN;
    properties_.setStringForKey(*type, PROPERTY_THREAD_TYPE);
}

QLThreadLinux::~QLThreadLinux() = default;

void QLThreadLinux::_updateThreadTimeInfo() const {
    if (!exitTime_.is_not_a_date_time()) return;
    if (QLTaskIdentityLinux::taskExists(taskInfo_.pid()) && QLTaskIdentityLinux::isSameThread(threadId())) return;
    exitTime_ = boost::posix_time::second_clock::universal_time();
}

void QLThreadLinux::updateThreadList(bool loadSectionMaps) {
    QLOrderedLock processRefresh(QLProcessLinux::processIdMapLock_, QLOrderedLock::PROCESS_REFRESH);
    QLOrderedLock threadRefresh(threadIdMapLock_, QLOrderedLock::THREAD_REFRESH);
    QLTaskInfoLinux::ThreadIdSet ids;
    QLTaskInfoLinux::getThreadIds(ids, false);
    for (const QLThreadId& id : ids) {
        if (!ensureProcess(id.asProcessId(), loadSectionMaps)) continue;
        ensureThread(id);
    }
}

void QLThreadLinux::updateThreadListForProcess(const QLProcessId& process, bool loadSectionMap) {
    {
        QLOrderedLock processRefresh(QLProcessLinux::processIdMapLock_, QLOrderedLock::PROCESS_REFRESH);
        if (!ensureProcess(process, loadSectionMap)) return;
    }
    // A pid given to a newer task lists that task's threads, none of this
    // process's.
    if (!QLTaskIdentityLinux::isSameProcess(process)) return;
    QLOrderedLock threadRefresh(threadIdMapLock_, QLOrderedLock::THREAD_REFRESH);
    QLTaskInfoLinux::ThreadIdSet ids;
    QLTaskInfoLinux::getThreadIdsForProcess(process, ids, false);
    for (const QLThreadId& id : ids) ensureThread(id);
}

}  // namespace Quellora
