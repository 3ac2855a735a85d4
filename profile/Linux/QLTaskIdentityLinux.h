// Whether a live task under /proc is still the one an id names. A pid or tid
// can be given to a newer task once the old one is gone; the ids carry the
// start time of their task, in whole seconds, as their order, so a task whose
// start time reads otherwise is a newer one and the named task has ended.
#ifndef QLPROFILE_QLTASKIDENTITYLINUX_H
#define QLPROFILE_QLTASKIDENTITYLINUX_H

#include <cstddef>
#include <vector>

#include "QLCore/QLProcessId.h"
#include "QLCore/QLThreadId.h"

namespace Quellora {

class QLTaskIdentityLinux {
public:
    // The calling process's id (ordered by the boot time) is the calling
    // process whenever its pid is getpid(). Otherwise true when the task of
    // the pid exists (a zombie included) and started in the id's second.
    static bool isSameProcess(const QLProcessId& process);
    // The same for a thread: its task belongs to the thread id's process and
    // started in the id's second.
    static bool isSameThread(const QLThreadId& thread);
    // The id of the process's thread whose task holds tid now, read with one
    // look at the task's stat file in the process's own task directory
    // (which finds the tasks of its thread group only); the invalid id when
    // the group holds no such task. For a process that leads its group, as
    // a process id names a leader: the directory of one of its other
    // threads lists the same group.
    static const QLThreadId& groupThread(const QLProcessId& process, int tid);
    // Whether a task with the id exists (a zombie included), also one this
    // program may not signal.
    static bool taskExists(int task);
    // True when /proc has no entry for the task id (looked up as root): every
    // read of the task's files would fail, whoever made it. Answered from
    // the calling thread's innermost LookupBatch when that holds the task.
    static bool hasNoTask(int task);

    // hasNoTask's answers for many tasks at once, looked up when the batch
    // is made, under one switch to root; while it lives, hasNoTask on the
    // thread that made it answers those tasks from it. For registering many
    // tasks of a recording together, whose look-ups would otherwise each
    // switch identities (several system calls apiece). Batches nest; each
    // is destroyed on its thread, innermost first.
    class LookupBatch {
    public:
        explicit LookupBatch(std::vector<int> tasks);
        ~LookupBatch();
        LookupBatch(const LookupBatch&) = delete;
        LookupBatch& operator=(const LookupBatch&) = delete;

        // False when the batch does not hold the task. Tasks asked in
        // ascending order, as a registration asks them, are found next to
        // the one asked before, without a search.
        bool find(int task, bool& noTask) const;

    private:
        std::vector<int> tasks_;  // sorted, unique
        std::vector<char> noTask_;
        const LookupBatch* outer_;
        // Where the last task asked for was found.
        mutable std::size_t last_ = 0;
    };
};

}  // namespace Quellora

#endif
