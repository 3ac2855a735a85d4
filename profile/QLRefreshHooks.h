// Stand-ins for the platform refreshes that the process and thread
// registries forward to: the whole-machine and single-pid process refreshes
// and the whole-machine and per-process thread refreshes. A hook that is set
// runs in place of the Linux refresh (QLProcessLinux, QLThreadLinux); an
// empty hook leaves the Linux refresh in place. Tests set them.
#ifndef QLPROFILE_QLREFRESHHOOKS_H
#define QLPROFILE_QLREFRESHHOOKS_H

#include <atomic>

namespace Quellora {

class QLProcessId;

class QLRefreshHooks {
public:
    typedef void (*ProcessListRefresh)(bool loadSectionMaps);
    typedef const QLProcessId& (*ProcessRefresh)(int pid, bool loadSectionMap);
    typedef void (*ThreadListRefresh)(bool loadSectionMaps);
    typedef void (*ThreadListForProcessRefresh)(const QLProcessId& process, bool loadSectionMaps);

    static std::atomic<ProcessListRefresh> processList;
    static std::atomic<ProcessRefresh> process;
    static std::atomic<ThreadListRefresh> threadList;
    static std::atomic<ThreadListForProcessRefresh> threadListForProcess;
};

}  // namespace Quellora

#endif
