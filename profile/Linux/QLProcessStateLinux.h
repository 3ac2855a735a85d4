// One reading of a live process's /proc/<pid>/stat, as a sampler's pass
// takes it: whether the process has ended (gone, its pid given to a newer
// task, or a zombie all of whose threads have exited) and a mark of the
// program image it runs (where its code and its first stack lie), which
// changes when the process executes another program.
#ifndef QLPROFILE_QLPROCESSSTATELINUX_H
#define QLPROFILE_QLPROCESSSTATELINUX_H

#include <cstdint>

namespace Quellora {

class QLProcessStateLinux {
public:
    // Nothing read: ended() is true.
    QLProcessStateLinux() = default;
    // Reads the state of the process with the pid.
    explicit QLProcessStateLinux(int pid);
    // The same through the process's stat file, kept open (-1: opened
    // now). A file of /proc opened for a process reads only while that
    // process lives, whatever task takes its pid afterwards, so the kept
    // one also tells that the process is still the one it was opened for.
    QLProcessStateLinux(int pid, int statFile);

    // Whether the file could be read.
    bool isRead() const { return read_; }
    // The one-letter state; '?' when unread.
    char state() const { return state_; }
    // The start time in clock ticks after boot; 0 when unread.
    uint64_t startTicks() const { return startTicks_; }
    // The number of its threads, and the size of all its mappings in
    // bytes; 0 when unread.
    uint64_t threadCount() const { return threadCount_; }
    uint64_t virtualSize() const { return virtualSize_; }
    // Whether the process that started at startTicks has ended: the file is
    // gone, names a task that started at another time, or shows a zombie
    // whose task list holds no live thread (a main thread that exited alone
    // leaves the process running).
    bool ended(uint64_t startTicks) const;
    // Whether the reading shows where the program image's code lies. An
    // exec switches the process to the new image's memory first and records
    // its code range only once the image and its interpreter are mapped, so
    // a reading taken in between shows none (nor does a zombie's).
    bool showsImage() const { return read_ && endCode_ != 0; }
    // Whether the process runs another program image than at the earlier
    // reading: its code range or first stack moved. False when either
    // reading does not show its image (taken inside an exec, or by a reader
    // without the right to see it).
    bool executedSince(const QLProcessStateLinux& earlier) const;

private:
    int pid_ = 0;
    bool read_ = false;
    char state_ = '?';
    uint64_t threadCount_ = 0;
    uint64_t startTicks_ = 0;
    uint64_t virtualSize_ = 0;
    uint64_t startCode_ = 0;
    uint64_t endCode_ = 0;
    uint64_t startStack_ = 0;
};

}  // namespace Quellora

#endif
