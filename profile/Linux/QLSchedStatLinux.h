// The scheduling counters of a task, as the text of /proc/<tid>/schedstat
// (time on a processor, time waiting for one, turns on one). While the text
// reads the same, the task has not been put on a processor: the tracer and
// the debugger's kept walks both tell a thread that has not run so.
#ifndef QLPROFILE_QLSCHEDSTATLINUX_H
#define QLPROFILE_QLSCHEDSTATLINUX_H

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>

namespace Quellora {

class QLSchedStatLinux {
public:
    // The counters read through an open schedstat file into text; their
    // size, 0 when they cannot be read (the task has ended) or do not fit
    // below size.
    static std::size_t read(int fd, char* text, std::size_t size) {
        const ssize_t got = pread(fd, text, size, 0);
        if (got <= 0 || static_cast<std::size_t>(got) >= size) return 0;
        return static_cast<std::size_t>(got);
    }

    // The same through the task's file, opened for this one read.
    static std::size_t readTask(int tid, char* text, std::size_t size) {
        char path[40];
        std::snprintf(path, sizeof path, "/proc/%d/schedstat", tid);
        const int fd = open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) return 0;
        const std::size_t got = read(fd, text, size);
        close(fd);
        return got;
    }

    // Whether the counters count the task's turns on a processor: a kernel
    // that keeps no such counters gives zeros.
    static bool countsTurns(const char* counters, std::size_t size) {
        std::size_t last = size;
        while (last != 0 && counters[last - 1] != ' ') --last;
        if (last == 0) return false;
        for (std::size_t i = last; i < size; ++i)
            if (counters[i] >= '1' && counters[i] <= '9') return true;
        return false;
    }
};

}  // namespace Quellora

#endif
