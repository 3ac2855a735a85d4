// Where the files of each process lay while perf recorded, as the mapping
// records of its data files tell (MMAP and MMAP2, with their executable
// mappings only): what a process that ended before collect no longer shows
// in /proc. A fork record gives the new process its parent's mappings, as
// the kernel does: those its parent had at that moment. perf writes each
// processor's records in turn, so a fork can come in the file before a
// mapping its parent made earlier, or after mappings its child made later;
// the records are taken in the order of their times once all are in. Processes that samples name, that are gone and
// whose section map nobody filled (no task-exit record registered them) get their modules and sections from these
// records, so that their frames resolve as a live process's do.
//
// No lock of its own: the recorder's collect uses it from one thread.
#ifndef QLPROFILE_QLPERFPROCESSMAPS_H
#define QLPROFILE_QLPERFPROCESSMAPS_H

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

namespace Quellora {

class QLPerfTaskInfoManager;

class QLPerfProcessMaps {
public:
    struct Mapping {
        uint64_t start;
        uint64_t length;
        uint64_t offset;  // in the file
        std::string path;
        bool operator==(const Mapping& other) const {
            return std::tie(start, length, offset, path) ==
                   std::tie(other.start, other.length, other.offset, other.path);
        }
    };

    // An executable mapping of process `pid` made at `time` (0 for what was
    // mapped before the recording, and for every record of a file whose
    // records carry no time: those are taken in the order told); the same
    // mapping told again (each data file of a recording tells it) is kept
    // once.
    void addMapping(int32_t pid, uint64_t start, uint64_t length, uint64_t offset, std::string_view path,
                    uint64_t time);
    // Process `pid` forked from `parent` at `time`: it starts with the
    // mappings the parent had then.
    void addFork(int32_t pid, int32_t parent, uint64_t time);
    void clear();

    // Every process that a task record of `tasks` names, that is no longer
    // running and has no section map gets one (and its module start
    // addresses) from its mappings, placed in the order they were told.
    void registerEndedProcesses(const QLPerfTaskInfoManager& tasks);

    // The mappings of `pid` after every record told so far.
    const std::vector<Mapping>* mappingsOf(int32_t pid);

private:
    struct Record {
        uint64_t time;
        int32_t pid;
        int32_t parent;  // a fork's; 0 for a mapping
        Mapping mapping;
    };
    // The records told since the last settle, in the order of their times
    // (and as told where the times are equal), applied to `mappings_`.
    void settle();
    void apply(int32_t pid, const Mapping& mapping);

    std::vector<Record> records_;
    std::unordered_map<int32_t, std::vector<Mapping>> mappings_;
};

}  // namespace Quellora

#endif
