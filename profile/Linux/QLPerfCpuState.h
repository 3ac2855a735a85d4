// What the perf recorder knows of one logical processor while it reads its
// data files: the task the scheduler trace says runs there, since when and
// at which priority, and the processor's last call-stack sample, which waits
// for the next one to learn its end.
#ifndef QLPROFILE_QLPERFCPUSTATE_H
#define QLPROFILE_QLPERFCPUSTATE_H

#include <cstdint>
#include <vector>

namespace Quellora {

class QLContext;
struct QLPerfTaskInfo;

struct QLPerfCpuState {
    QLPerfTaskInfo* taskInfo = nullptr;  // not owned; null while unknown
    uint64_t startTick = 0;
    int32_t priority = -1;
    // The call-stack sample waiting for its end: its interned context, its
    // time and its frames (kept between samples for their capacity).
    bool samplePending = false;
    const QLContext* sampleContext = nullptr;
    uint64_t sampleTick = 0;
    std::vector<uint64_t> sampleFrames;
    // Whether the scheduler trace showed a switch on this processor; the
    // task may still be unknown after one (a task that could not be
    // resolved).
    bool switchSeen = false;

    // Back to the values before the first file.
    void reset() {
        taskInfo = nullptr;
        startTick = 0;
        priority = -1;
        samplePending = false;
        sampleContext = nullptr;
        sampleTick = 0;
        sampleFrames.clear();
        switchSeen = false;
    }
};

}  // namespace Quellora

#endif
