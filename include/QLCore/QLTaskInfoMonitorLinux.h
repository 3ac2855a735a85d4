// Cached thread list of one process: /proc/<pid>/task is read again only when
// a cheap check finds that the list may have changed (a thread id not known,
// a thread started after the latest start time recorded, a different count).
// Not locked: its owner serialises every use, reading the answered set too.
#ifndef QLCORE_QLTASKINFOMONITORLINUX_H
#define QLCORE_QLTASKINFOMONITORLINUX_H

#include "QLCore/QLCoreExport.h"

#include <cstdint>
#include <string>

#include "QLCore/QLBoostConfig.h"
#include <boost/unordered_map.hpp>
#include <boost/unordered_set.hpp>

#include "QLCore/QLProcessId.h"
#include "QLCore/QLThreadId.h"

namespace Quellora {

class QLCORE_EXPORT QLTaskInfoMonitorLinux {
public:
    // Interns the process id; reads nothing.
    explicit QLTaskInfoMonitorLinux(const QLProcessId& process);
    virtual ~QLTaskInfoMonitorLinux();

    // The process's threads, refreshed first when the check asks for it. The
    // reference stays valid for the monitor's lifetime; its contents change
    // on later calls.
    const boost::unordered_set<QLThreadId>& getThreadIds() const;
    // The start, in jiffies since boot, that the thread's id was made with
    // when the list was last read; false when the list holds no such thread.
    // Reads nothing.
    bool listedStartJiffies(const QLThreadId& thread, uint64_t& jiffies) const;

private:
    void _updateThreadIds() const;

    const QLProcessId* processId_;
    std::string taskDirectory_;
    mutable boost::unordered_set<QLThreadId> threadIds_;
    mutable boost::unordered_set<int> nativeIds_;
    mutable boost::unordered_map<int, uint64_t> startJiffies_;
    mutable uint64_t newestStartJiffies_;

    static const bool trace_;
};

}  // namespace Quellora

#endif
