/*
 * Finds or makes the record for the task that a perf record names, by process and thread id or by
 * command name and thread id, and registers a process and a thread where the registries have none.
 * The id map and the name map each own their own copy of a record, while the hash and the
 * last-lookup cache only point into the id map. Comm and fork notes are gathered during reading.
 * The final naming replays them by time and walks the id map, so it belongs after the lookups.
 */
#include "Linux/QLPerfTaskInfoManager.h"

#include <algorithm>
#include <cstddef>
#include <set>
#include <vector>

#include "QLCore/QLLogging.h"
#include "QLCore/QLPlatform.h"
#include "QLCore/QLProcessId.h"
#include "QLCore/QLSystemId.h"
#include "QLCore/QLThreadId.h"
#include "QLProfile/QLProcess.h"
#include "QLProfile/QLProcessLinux.h"
#include "QLProfile/QLThread.h"
#include "QLProfile/QLThreadLinux.h"

namespace Quellora {

namespace {

// The map's record under the key: the one already there, or a copy of
// `record` stored now.
template <typename Map>
QLPerfTaskInfo* insertCopy(Map& map, const typename Map::key_type& key, const QLPerfTaskInfo& record) {
    auto found = map.find(key);
    if (found == map.end()) {
        std::unique_ptr<QLPerfTaskInfo> copy(new QLPerfTaskInfo(record));
        // A slot stands for one record only, so the copy must not claim the one its source was
        // given.
        copy->slot = 0;
        found = map.emplace(key, std::move(copy)).first;
    }
    // The map owns the record through a pointer, so this address stays good while the map grows
    // and until it is cleared.
    return found->second.get();
}

// The longest command name the kernel keeps (longer ones are cut).
const std::size_t CommandNameMax = 15;

template <typename Map>
QLPerfTaskInfo* lookUp(Map& map, const typename Map::key_type& key) {
    const auto found = map.find(key);
    return found == map.end() ? nullptr : found->second.get();
}

}  // namespace

QLPerfTaskInfoManager::QLPerfTaskInfoManager(const boost::shared_ptr<QLSessionConfig>& config) : config_(config) {}

QLPerfTaskInfoManager::~QLPerfTaskInfoManager() = default;

// A new configuration drops every record, so task pointers handed out earlier must not be used
// after this call.
void QLPerfTaskInfoManager::setConfig(const boost::shared_ptr<QLSessionConfig>& config) {
    config_ = config;
    clear();
}

void QLPerfTaskInfoManager::clear() {
    idMap_.clear();
    commMap_.clear();
    idHash_.clear();
    // The cached record belonged to the id map just emptied. The old key can stay, because a
    // lookup tests the pointer first.
    lastRecord_ = nullptr;
    nameNotes_.clear();
    names_.clear();
    madeProcesses_.clear();
}

QLPerfTaskInfo* QLPerfTaskInfoManager::_lookUpId(int32_t pid, int32_t tid) {
    const uint64_t key = _hashKey(pid, tid);
    // Samples in a row often come from one task, and this spares them the hash lookup. A miss is
    // not cached, so a task inserted later is found.
    if (lastRecord_ && lastKey_ == key) return lastRecord_;
    const auto found = idHash_.find(key);
    if (found == idHash_.end()) return nullptr;
    lastKey_ = key;
    lastRecord_ = found->second;
    return lastRecord_;
}

QLPerfTaskInfo* QLPerfTaskInfoManager::_insertId(const IdKey& key, const QLPerfTaskInfo& record) {
    QLPerfTaskInfo* const stored = insertCopy(idMap_, key, record);
    idHash_.emplace(_hashKey(key.first, key.second), stored);
    return stored;
}

QLPerfTaskInfo* QLPerfTaskInfoManager::findAddTaskInfo(int32_t pid, int32_t tid, const std::string& comm) {
    // Negative ids count as missing, while 0 is a given id. A name is a key only together with a
    // thread id.
    bool idSet = pid >= 0 && tid >= 0;
    IdKey idKey(pid, tid);
    bool commSet = tid >= 0 && !comm.empty();
    CommKey commKey(comm, tid);

    QLPerfTaskInfo* const idRecord = idSet ? _lookUpId(pid, tid) : nullptr;
    if (idRecord && comm.empty()) {
        // The common case, a sample's task seen before: a record with a
        // name has it under the name already, so nothing is to be linked.
        if (idRecord->pid < 0) idRecord->pid = pid;
        return idRecord;
    }
    QLPerfTaskInfo* const commRecord = commSet ? lookUp(commMap_, commKey) : nullptr;
    if (commSet && !commRecord && !idSet) {
        // A record without a pid (a scheduler switch) for a task known only
        // by its ids, typically one whose name perf never reported.
        for (const IdMap::value_type& entry : idMap_) {
            if (entry.first.second != tid) continue;
            QL_LOG_DEBUG("matched task info for tid:" << tid << " pid:" << pid << " comm:" << comm
                                                      << " on tid alone - exited task?");
            // With the pid filled in, the second pass finds the id record and stores a copy under
            // the name, so that the next switch with this name and tid needs no walk through the
            // map.
            return findAddTaskInfo(entry.first.first, tid, comm);
        }
    }

    QLPerfTaskInfo* result = nullptr;
    if (idRecord && commRecord) {
        // Where both copies exist the id map's is returned, and whatever is filled in at the end
        // reaches that copy alone.
        result = idRecord;
    } else if (idRecord) {
        result = idRecord;
        if (commSet || !idRecord->comm.empty()) {
            if (!commSet) {
                commKey = CommKey(idRecord->comm, tid);
                commSet = true;
            }
            // The copy is taken before a missing name is filled in at the end, so it can still
            // lack its name. The first lookup that returns this copy fills it in.
            insertCopy(commMap_, commKey, *idRecord);
        }
    } else if (commRecord) {
        result = commRecord;
        bool link = true;
        if (!idSet) {
            // Without a pid in the call, the record's own thread id supplies it. If that gives no
            // valid process, the record stays reachable by name only.
            const QLProcessId* process = commRecord->threadId ? &commRecord->threadId->asProcessId() : nullptr;
            if (process && process->isValid()) {
                idKey = IdKey(process->nativeIdentifier(), tid);
                idSet = true;
            } else {
                link = false;
            }
        }
        if (link) _insertId(idKey, *commRecord);
    } else {
        // A task first seen: its thread as the registries know it, or a
        // thread id made from the ids.
        const boost::shared_ptr<QLThread> thread = QLThread::threadWithNativeIdentifier(pid > 0 ? pid : -1, tid, false);
        boost::shared_ptr<QLProcess> process;
        const QLThreadId* threadId = nullptr;
        if (thread) {
            threadId = &thread->threadId();
        } else if (pid > 0) {
            // With neither a known thread nor a positive pid, no thread id can be made and the
            // call ends in the warning below.
            process = QLProcess::processWithNativeIdentifier(pid, false);
            const QLProcessId& processId =
                process ? process->processId()
                        : QLProcessId::uniqueProcessId(QLSystemId::currentSystemId(), pid, LocalMachineBootTime());
            threadId = &QLThreadId::uniqueThreadId(processId, tid, processId.order());
        }
        // A known thread tells its process even if the call did not, so the new record can be
        // stored under its ids too.
        if (!idSet && threadId && threadId->asProcessId().isValid()) {
            idKey = IdKey(threadId->asProcessId().nativeIdentifier(), tid);
            idSet = true;
        }
        if (!commSet && !comm.empty()) {
            commKey = CommKey(comm, tid);
            commSet = true;
        }
        if (threadId && threadId->isValid() && (idSet || commSet)) {
            QLPerfTaskInfo record;
            // Both ids come from the thread id and not from the arguments, as the pid passed in
            // may be -1.
            record.pid = threadId->asProcessId().nativeIdentifier();
            record.tid = static_cast<int32_t>(threadId->nativeIdentifier());
            record.comm = comm;
            record.threadId = threadId;
            if (idSet) result = _insertId(idKey, record);
            // The two maps now hold separate records of this task, and the one under the name is
            // returned. A field written later through one does not show in the other.
            if (commSet) result = insertCopy(commMap_, commKey, record);

            if (!process) {
                const QLProcessId& processId = result->threadId->asProcessId();
                if (!QLProcess::processWithId(processId, false)) {
                    // Named as its main thread is so far, else by this comm.
                    const int32_t mainPid = processId.nativeIdentifier();
                    // A main thread has its process's id as its tid. If thread 12 of process 10 is
                    // called "worker" and task 10/10 was noted as "server", the process is
                    // registered as "server".
                    const auto named = names_.find(IdKey(mainPid, mainPid));
                    const std::string& name = named != names_.end() ? named->second : comm;
                    const boost::shared_ptr<QLProcess> made(new QLProcessLinux(processId, name, std::string()));
                    if (QLProcess::registerOrGetProcess(made) == made) {
                        // The key is the address of the id and not its value, so the search for
                        // the owner below succeeds only through the same id object.
                        madeProcesses_[&processId] = made;
                        QL_LOG_DEBUG("registered missing process: " << processId);
                    }
                }
            }
            // The process comes first, so that a thread whose process was made here can be built
            // on that object. Otherwise it is built from its id alone.
            if (!thread && !QLThread::threadWithId(*result->threadId, false)) {
                const auto owner = madeProcesses_.find(&result->threadId->asProcessId());
                const boost::shared_ptr<QLThread> made(owner != madeProcesses_.end()
                                                           ? new QLThreadLinux(*result->threadId, *owner->second)
                                                           : new QLThreadLinux(*result->threadId));
                if (QLThread::registerOrGetThread(made) == made)
                    QL_LOG_DEBUG("registered missing thread: " << *result->threadId);
            }
        }
    }

    if (!result) {
        QL_LOG_WARNING("insufficient information to create task info for tid:" << tid << " pid:" << pid
                                                                               << " comm:" << comm);
        // Callers must expect null, for instance for tid 12 with no pid and no name when no such
        // thread is registered.
        return nullptr;
    }
    if (commSet && result->comm.empty()) {
        QL_LOG_DEBUG("filled in missing comm for task info");
        result->comm = commKey.first;
    }
    // The key is used here because the pid may have been derived above while the argument is still
    // -1.
    if (idSet && result->pid < 0) {
        QL_LOG_DEBUG("filled in missing pid for task info");
        result->pid = idKey.first;
    }
    return result;
}

void QLPerfTaskInfoManager::noteComm(int32_t pid, int32_t tid, const std::string& comm, uint64_t time) {
    // Each name is kept twice: here with its time for the final replay, and in the table below as
    // the latest told, which findAddTaskInfo reads while the files are still being worked through.
    nameNotes_.push_back(NameNote{time, IdKey(pid, tid), IdKey(-1, -1), false, comm});
    names_[IdKey(pid, tid)] = comm;
}

void QLPerfTaskInfoManager::noteFork(int32_t pid, int32_t tid, int32_t ppid, int32_t ptid, uint64_t time) {
    nameNotes_.push_back(NameNote{time, IdKey(pid, tid), IdKey(ppid, ptid), true, std::string()});
    const auto parent = names_.find(IdKey(ppid, ptid));
    // The child takes the name its parent has at this point of the reading. With no name known for
    // the parent, the child's entry is left alone.
    if (parent != names_.end()) names_[IdKey(pid, tid)] = parent->second;
}

void QLPerfTaskInfoManager::nameEndedProcesses() {
    // Notes with equal times keep the order in which they were told, which a plain sort would not
    // promise.
    std::stable_sort(nameNotes_.begin(), nameNotes_.end(),
                     [](const NameNote& a, const NameNote& b) { return a.time < b.time; });
    // Built afresh, because the running table follows the order of arrival. If "b" at time 50 is
    // told before "a" at time 20, that table ends with "a" and this one with "b".
    std::map<IdKey, std::string> names;
    for (const NameNote& note : nameNotes_) {
        if (!note.fork) {
            names[note.task] = note.comm;
            continue;
        }
        // A parent never named leaves the child as it was.
        const auto parent = names.find(note.parent);
        if (parent != names.end()) names[note.task] = parent->second;
    }
    std::set<QLProcessId> seen;
    for (const IdMap::value_type& entry : idMap_) {
        const QLPerfTaskInfo& task = *entry.second;
        if (!task.threadId || !task.threadId->isValid()) continue;
        const QLProcessId& processId = task.threadId->asProcessId();
        const int32_t pid = processId.nativeIdentifier();
        // Several threads lead to one process, and the first of them settles it.
        if (pid <= 0 || !seen.insert(processId).second) continue;
        const auto named = names.find(IdKey(pid, pid));
        if (named == names.end()) continue;
        const boost::shared_ptr<QLProcess> process = QLProcess::processWithId(processId, false);
        if (!process || process->name() == named->second) continue;
        // A name /proc gave in full (from the command line) keeps it over
        // the kernel's cut of it.
        const std::string& current = process->name();
        // A name of 15 characters may be a cut one: "long-running-se" does not replace
        // "long-running-server". A shorter name was not cut and does replace the current one.
        if (named->second.size() == CommandNameMax && current.compare(0, CommandNameMax, named->second) == 0) continue;
        // A process without an exit time has not ended as far as its registry entry tells, and
        // keeps its name.
        if (process->exitTime().is_not_a_date_time()) continue;
        QL_LOG_DEBUG("named ended process " << processId << " " << named->second << " (was " << process->name() << ")");
        process->setName(named->second);
    }
}

// Stores a record for the kernel process's first thread, so that samples with its ids find it
// directly. Without a kernel process or a thread in it, nothing is added. Both clear and setConfig
// drop the record, so this must be called again after either.
void QLPerfTaskInfoManager::addKernelTaskInfo(bool loadKernel) {
    const boost::shared_ptr<QLProcess> kernel =
        QLProcess::kernelProcessForSystem(QLSystemId::currentSystemId(), loadKernel);
    if (!kernel) return;
    std::vector<boost::shared_ptr<QLThread>> threads;
    kernel->getThreads(threads, false, true);
    if (threads.empty() || !threads.front()) return;
    const QLThreadId& threadId = threads.front()->threadId();
    QLPerfTaskInfo record;
    record.pid = threadId.asProcessId().nativeIdentifier();
    record.tid = static_cast<int32_t>(threadId.nativeIdentifier());
    record.threadId = &threadId;
    // The record has no name, so it goes into the id map only. A later lookup by these ids that
    // brings a name fills it in.
    _insertId(IdKey(record.pid, record.tid), record);
    QL_LOG_DEBUG("added kernel thread pid:" << record.pid << " tid:" << record.tid);
}

}  // namespace Quellora
