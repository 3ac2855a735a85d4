// What the perf back end knows of one task while it reads its data files:
// the native ids, the command name perf reported and the interned thread id.
// Records name tasks only in part (a scheduler switch carries no process id,
// an exit record no command name), so a missing value stays marked as such
// until another record fills it in. The reader caches in it what it derives
// from the thread id alone: the interned contexts last asked for.
#ifndef QLPROFILE_QLPERFTASKINFO_H
#define QLPROFILE_QLPERFTASKINFO_H

#include <cstdint>
#include <string>

namespace Quellora {

class QLContext;
class QLThreadId;

struct QLPerfTaskInfo {
    int32_t pid = -1;  // negative while missing
    int32_t tid = -1;
    std::string comm;  // empty while missing
    const QLThreadId* threadId = nullptr;
    // The reader's slot for this record (0: none); a copy starts without.
    uint32_t slot = 0;
    // The context last interned for a user-mode [0] and a kernel-mode [1]
    // sample of this thread, and its processor.
    const QLContext* contexts[2] = {nullptr, nullptr};
    unsigned contextCpus[2] = {0, 0};
};

}  // namespace Quellora

#endif
