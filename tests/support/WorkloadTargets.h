// The busy workload (tests/profile/fixtures/workload_target.c) compiled at
// test time with frame pointers and run: its threads spend about three
// quarters of their time in ql_hot_alpha and one quarter in ql_hot_beta.
// Shared by the sampler tests and the benchmarks.
#ifndef QLTESTS_WORKLOADTARGETS_H
#define QLTESTS_WORKLOADTARGETS_H

#include <sys/stat.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "Commands.h"
#include "Files.h"
#include "ProcTasks.h"
#include "TempDir.h"
#include "WaitUntil.h"

namespace qltest {

class WorkloadTarget {
public:
    // Compiles the fixture (source path given) and runs it with the number
    // of threads, optionally through a launcher (a program that executes
    // the rest of its arguments); error() tells why nothing runs.
    WorkloadTarget(const std::string& source, int threads, const std::vector<std::string>& launcher = {}) {
        program_ = dir_.path() + "/workload_target";
        const CommandResult built = runCommand(
            {"gcc", "-O1", "-g", "-fno-omit-frame-pointer", "-fno-inline", "-pthread", "-o", program_, source});
        if (built.status != 0) {
            error_ = "gcc failed: " + built.err;
            return;
        }
        report_ = dir_.path() + "/report";
        // A launcher may run the program as another user, who writes the
        // report here too.
        if (!launcher.empty()) ::chmod(dir_.path().c_str(), 0777);
        std::vector<std::string> argv(launcher);
        argv.insert(argv.end(), {program_, report_, std::to_string(threads)});
        child_.reset(new ChildProcess(argv.front(), argv));
        const int pid = child_->pid();
        const bool running = waitUntil(
            [&] {
                return readFile(report_).find("ready") != std::string::npos &&
                       static_cast<int>(taskIds(pid).size()) == threads;
            },
            std::chrono::seconds(10));
        if (!running) error_ = "the workload's threads did not start";
    }

    const std::string& error() const { return error_; }
    int pid() const { return child_ ? child_->pid() : -1; }
    const std::string& program() const { return program_; }
    const std::string& directory() const { return dir_.path(); }
    ChildProcess& child() { return *child_; }

private:
    TempDir dir_;
    std::string program_;
    std::string report_;
    std::string error_;
    std::unique_ptr<ChildProcess> child_;
};

}  // namespace qltest

#endif
