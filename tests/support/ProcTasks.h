// The tasks (threads) of a process as /proc/<pid>/task lists them, and its
// state as /proc/<pid>/stat gives it.
#ifndef QLTESTS_PROCTASKS_H
#define QLTESTS_PROCTASKS_H

#include <vector>

namespace qltest {

// The task ids of the process, in ascending order; empty when it is gone.
std::vector<long> taskIds(int pid);

// The state letter of /proc/<pid>/stat, or 0 when there is no such process.
char processState(int pid);

}  // namespace qltest

#endif
