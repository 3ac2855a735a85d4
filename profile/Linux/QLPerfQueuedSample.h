// A sample record of a mapped perf.data file as the reader queues it, in 24
// bytes: its time, where it lies in the data section, and what the record
// walk already decoded of it (its kind, processor, task, sample type and
// system-call number), so that handling it in time order rarely reads the
// record again. Records sort by time, then by position, which keeps the
// file's order among records of equal time.
#ifndef QLPROFILE_QLPERFQUEUEDSAMPLE_H
#define QLPROFILE_QLPERFQUEUEDSAMPLE_H

#include <cstdint>

namespace Quellora {

struct QLPerfQueuedSample {
    enum Kind : uint64_t {
        // Raw data shorter than its type field.
        KindNoType = 0,
        KindCallStack = 1,
        KindSchedSwitch = 2,
        KindSyscallEnter = 3,
        KindSyscallExit = 4,
        // System-call records whose fields could not be read.
        KindSyscallEnterUnreadable = 5,
        KindSyscallExitUnreadable = 6,
        KindUnexpected = 7,
    };
    // Largest data-section offset the queue can hold.
    static constexpr uint64_t MaxOffset = (uint64_t(1) << 43) - 1;
    // The processor of a sample outside the recorder's table.
    static constexpr uint64_t NoCpu = 0xFFFF;
    // Slots beyond this are not queued (the task is looked up again).
    static constexpr uint32_t MaxTask = (uint32_t(1) << 24) - 1;

    uint64_t time;
    uint64_t offset : 43;
    uint64_t kind : 4;
    // The sample type selects a call chain: the handling reads it.
    uint64_t hasChain : 1;
    uint64_t cpu : 16;
    // The reader's slot of the task the walk found (0: none found, look it
    // up again).
    uint32_t task : 24;
    // The reader's index of the record's sample type.
    uint32_t sampleType : 8;
    // The system-call number of an entry or exit; for a call-stack sample,
    // where its chain's count lies in the record (0: no chain).
    int32_t number;

    static bool before(const QLPerfQueuedSample& a, const QLPerfQueuedSample& b) {
        return a.time < b.time || (a.time == b.time && a.offset < b.offset);
    }
};

static_assert(sizeof(QLPerfQueuedSample) == 24, "a queued sample takes 24 bytes");

}  // namespace Quellora

#endif
