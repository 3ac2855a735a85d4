// A program running as a child of the test for the test's scope: started with
// fork and exec, waited for until the kernel shows its new executable and
// argument list, killed and reaped at the end.
#ifndef QLTESTS_CHILDPROCESS_H
#define QLTESTS_CHILDPROCESS_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace qltest {

class ChildProcess {
public:
    // Runs `program` (a path) with `argv` (argv[0] included, not empty).
    ChildProcess(const std::string& program, const std::vector<std::string>& argv);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    // errno of a failed exec (the child then exits with status 127), or 0.
    int execError() const { return execError_; }

    // Kills and reaps the child.
    void end();
    // Kills the child and waits until it is a zombie, without reaping it.
    void makeZombie();
    // Waits for the child to end by itself and reaps it: its wait status.
    int wait();

private:
    pid_t pid_ = -1;
    int execError_ = 0;
    bool reaped_ = false;
};

}  // namespace qltest

#endif
