// The tasks (threads) of a process as /proc/<pid>/task lists them.
#ifndef QLTESTS_PROCTASKS_H
#define QLTESTS_PROCTASKS_H

#include <vector>

namespace qltest {

// The task ids of the process, in ascending order; empty when it is gone.
std::vector<long> taskIds(int pid);

}  // namespace qltest

#endif
