// Whether a task belongs to a process, answered by the process's task
// directory in /proc, which lists exactly the tasks of its thread group: a
// path look-up, where the task's status file (which also names its group)
// is written out whole by the kernel on every read.
#ifndef QLCORE_INTERNAL_QLPROCTASKDIRECTORYLINUX_H
#define QLCORE_INTERNAL_QLPROCTASKDIRECTORYLINUX_H

#include <sys/stat.h>

#include <cstdio>

namespace Quellora {
namespace QLProcTaskDirectoryLinux {

// True when /proc/<process>/task/<task> is there as the caller now looks.
inline bool holdsTask(int process, long task) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/task/%ld", process, task);
    struct stat info;
    return ::stat(path, &info) == 0;
}

}  // namespace QLProcTaskDirectoryLinux
}  // namespace Quellora

#endif
