// What the task-exit records tell of one ended task: its process and task
// ids, the name and path of its process's executable, its start and exit
// times, where its modules were loaded and where their sections lay in its
// address space. Copied by value between the parse's working maps.
#ifndef QLPROFILE_LINUX_QLTASKDESCRIPTOR_H
#define QLPROFILE_LINUX_QLTASKDESCRIPTOR_H

#include <cstdint>
#include <string>

#include "QLCore/QLBoostConfig.h"
#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "QLProfile/QLProcess.h"
#include "QLProfile/QLProcessLinux.h"

namespace Quellora {

struct QLTaskDescriptor {
    QLTaskDescriptor() = default;
    QLTaskDescriptor(const QLTaskDescriptor& other) { *this = other; }
    QLTaskDescriptor& operator=(const QLTaskDescriptor& other) {
        if (this == &other) return *this;
        processId = other.processId;
        threadId = other.threadId;
        name = other.name;
        executablePath = other.executablePath;
        startTime = other.startTime;
        exitTime = other.exitTime;
        moduleAddrMap = other.moduleAddrMap;
        // Entry by entry: the range map keeps no state worth sharing.
        sectionMap.clear();
        for (auto it = other.sectionMap.begin(); it != other.sectionMap.end(); ++it)
            sectionMap.setValueForRange(it.value(), it.range());
        registered = other.registered;
        return *this;
    }

    uint64_t processId = 0;
    uint64_t threadId = 0;
    std::string name;
    std::string executablePath;
    boost::posix_time::ptime startTime;
    boost::posix_time::ptime exitTime;
    QLProcessLinux::ModuleAddrMap moduleAddrMap;
    // Filled for the record of a process (its main thread) only.
    QLProcess::SectionMap sectionMap;
    // Set once the record was registered together with its process.
    bool registered = false;
};

}  // namespace Quellora

#endif
