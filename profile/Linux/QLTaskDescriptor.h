// What the task-exit records tell of one ended task: its process and task
// ids, the name and path of its process's executable, its start and exit
// times, where its modules were loaded and where their sections lay in its
// address space.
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
    uint64_t processId = 0;
    uint64_t threadId = 0;
    // The program's name and path, held by the reader of the records for as
    // long as it reads them (empty while no mapping named the program).
    const std::string* name = &unnamed();
    const std::string* executablePath = &unnamed();
    boost::posix_time::ptime startTime;
    boost::posix_time::ptime exitTime;
    // Both set for the record of a process (its main thread) only; records
    // that place the same modules at the same addresses hold the same maps.
    QLProcessLinux::SharedModuleAddrMap moduleAddrMap;
    QLProcess::SharedSectionMap sectionMap;
    // Set once the record was registered together with its process.
    bool registered = false;

    static const std::string& unnamed() {
        static const std::string empty;
        return empty;
    }
};

}  // namespace Quellora

#endif
