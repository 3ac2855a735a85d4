// The perf back end's task records, reachable by (pid, tid) and by
// (comm, tid): each record kind of a perf data file names a task only in
// part, and a look-up under one key links the record to the other key as
// soon as the missing part is known. Every task given a record exists as a
// process and a thread in the registries; those the registries lack (tasks
// that ended during the recording) are made and registered.
//
// Each map owns its records; a task under both keys has two records, copies
// made at insertion, so a later fill-in of one does not reach the other. The
// first record stored under a key stays the one used.
//
// Look-ups by (pid, tid), which every sample makes, go through a hash of
// the (pid, tid) records and a one-entry cache in front of it.
//
// Apart from the records' first comms, it follows the name each task has
// over time, as the kernel gives it: a COMM record (an exec or a rename)
// names its task from its time on, and a fork gives the new task the name
// its parent has then. Records of different processors do not all come in
// time order, so the names are followed in file order while the files are
// read (a process made for a task takes its main thread's name so far) and
// settled in time order once they are read (nameEndedProcesses).
//
// No lock of its own: its recorder calls it from one thread at a time. The
// registries take their own locks.
#ifndef QLPROFILE_QLPERFTASKINFOMANAGER_H
#define QLPROFILE_QLPERFTASKINFOMANAGER_H

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <boost/noncopyable.hpp>
#include <boost/shared_ptr.hpp>
#include <boost/unordered_map.hpp>

#include "Linux/QLPerfTaskInfo.h"

namespace Quellora {

class QLProcess;
class QLProcessId;
class QLSessionConfig;

class QLPerfTaskInfoManager : private boost::noncopyable {
public:
    typedef std::pair<int32_t, int32_t> IdKey;        // (pid, tid)
    typedef std::pair<std::string, int32_t> CommKey;  // (comm, tid)
    typedef std::map<IdKey, std::unique_ptr<QLPerfTaskInfo>> IdMap;
    typedef std::map<CommKey, std::unique_ptr<QLPerfTaskInfo>> CommMap;

    explicit QLPerfTaskInfoManager(const boost::shared_ptr<QLSessionConfig>& config);
    virtual ~QLPerfTaskInfoManager();

    const boost::shared_ptr<QLSessionConfig>& config() const { return config_; }
    // Stores the configuration and clears both maps, even for the same one.
    void setConfig(const boost::shared_ptr<QLSessionConfig>& config);
    // Drops every record; pointers handed out before become invalid.
    void clear();

    // The record of the task, made (with its process and thread registered
    // when missing) on first sight; null, with a WARNING, when no valid
    // thread id can be formed. A negative pid or tid and an empty comm stand
    // for missing values. The pointer stays valid until clear, setConfig or
    // destruction. The registries are never refreshed from /proc here.
    QLPerfTaskInfo* findAddTaskInfo(int32_t pid, int32_t tid, const std::string& comm);
    // Enters the first thread of this machine's kernel process under its
    // (pid, tid); the flag asks a kernel process made now to load the
    // kernel's modules and symbols.
    void addKernelTaskInfo(bool loadKernel);

    // A COMM record: the task is named `comm` from `time` on.
    void noteComm(int32_t pid, int32_t tid, const std::string& comm, uint64_t time);
    // A FORK record: the task (pid, tid), made at `time` by (ppid, ptid),
    // takes the name its parent has then.
    void noteFork(int32_t pid, int32_t tid, int32_t ppid, int32_t ptid, uint64_t time);
    // Names every ended process of the id map's records by the name its
    // main thread had last, by the notes in time order (file order where
    // times are equal or missing). A process still running keeps the name
    // /proc gave it, as does one whose main thread the notes never name.
    void nameEndedProcesses();

    const IdMap& idMap() const { return idMap_; }
    const CommMap& commMap() const { return commMap_; }

private:
    // The (pid, tid) record, through the cache and the hash.
    QLPerfTaskInfo* _lookUpId(int32_t pid, int32_t tid);
    // The (pid, tid) record, stored now as a copy of `record` when missing.
    QLPerfTaskInfo* _insertId(const IdKey& key, const QLPerfTaskInfo& record);

    // One COMM or FORK record, as noted.
    struct NameNote {
        uint64_t time;
        IdKey task;
        IdKey parent;  // a fork's parent
        bool fork;
        std::string comm;  // a COMM record's
    };

    static uint64_t _hashKey(int32_t pid, int32_t tid) { return (uint64_t(uint32_t(pid)) << 32) | uint32_t(tid); }

    boost::shared_ptr<QLSessionConfig> config_;
    IdMap idMap_;
    CommMap commMap_;
    // The records of idMap_ by their packed key.
    boost::unordered_map<uint64_t, QLPerfTaskInfo*> idHash_;
    uint64_t lastKey_ = 0;
    QLPerfTaskInfo* lastRecord_ = nullptr;  // null: the cache is empty
    std::vector<NameNote> nameNotes_;
    // Each named task's name after the notes so far, in file order.
    std::map<IdKey, std::string> names_;
    // The processes this reading made from /proc, by id: their threads take
    // their executable's architecture and kind rather than reading them again.
    std::map<const QLProcessId*, boost::shared_ptr<QLProcess>> madeProcesses_;
};

}  // namespace Quellora

#endif
