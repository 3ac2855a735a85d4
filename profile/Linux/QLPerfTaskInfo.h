// What the perf back end knows of one task while it reads its data files:
// the native ids, the command name perf reported and the interned thread id.
// Records name tasks only in part (a scheduler switch carries no process id,
// an exit record no command name), so a missing value stays marked as such
// until another record fills it in.
#ifndef QLPROFILE_QLPERFTASKINFO_H
#define QLPROFILE_QLPERFTASKINFO_H

#include <cstdint>
#include <string>

namespace Quellora {

class QLThreadId;

struct QLPerfTaskInfo {
    int32_t pid = -1;  // negative while missing
    int32_t tid = -1;
    std::string comm;  // empty while missing
    const QLThreadId* threadId = nullptr;
};

}  // namespace Quellora

#endif
