// The unwinding target (fixtures/unwind_target.c) compiled at test time with
// given options and run: its threads each park in read() at the end of the
// same chain of calls. Shared by the unwinding tests and the benchmark.
#ifndef QLTESTS_UNWINDTARGETS_H
#define QLTESTS_UNWINDTARGETS_H

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "Commands.h"
#include "Files.h"
#include "ProcTasks.h"
#include "TempDir.h"
#include "WaitUntil.h"

namespace qltest {

class UnwindTarget {
public:
    // Compiles the fixture with gcc and the options; error() tells why
    // nothing runs.
    UnwindTarget(const std::vector<std::string>& options, int threads, int depth) {
        program_ = dir_.path() + "/unwind_target";
        std::vector<std::string> argv = {"gcc"};
        argv.insert(argv.end(), options.begin(), options.end());
        argv.insert(argv.end(), {"-pthread", "-o", program_, QL_UNWIND_TARGET_SOURCE});
        const CommandResult built = runCommand(argv);
        if (built.status != 0) {
            error_ = "gcc failed: " + built.err;
            return;
        }
        report_ = dir_.path() + "/report";
        child_.reset(new ChildProcess(program_, {program_, report_, std::to_string(threads), std::to_string(depth)}));
        const int pid = child_->pid();
        const bool parked = waitUntil(
            [&] {
                if (readFile(report_).find("ready") == std::string::npos) return false;
                const std::vector<long> tasks = taskIds(pid);
                if (static_cast<int>(tasks.size()) != threads) return false;
                // Each task blocked in read (system call 0).
                for (long task : tasks) {
                    const std::string call =
                        readFile("/proc/" + std::to_string(pid) + "/task/" + std::to_string(task) + "/syscall");
                    if (call.compare(0, 2, "0 ") != 0) return false;
                }
                return true;
            },
            std::chrono::seconds(10));
        if (!parked) error_ = "the target's threads did not park";
    }

    const std::string& error() const { return error_; }
    int pid() const { return child_ ? child_->pid() : -1; }
    const std::string& program() const { return program_; }
    // The address of the report's "anon" line.
    uint64_t anonymousPage() const {
        const std::string text = readFile(report_);
        const std::size_t at = text.find("anon ");
        return at == std::string::npos ? 0 : std::strtoull(text.c_str() + at + 5, nullptr, 0);
    }

private:
    TempDir dir_;
    std::string program_;
    std::string report_;
    std::string error_;
    std::unique_ptr<ChildProcess> child_;
};

// One frame as eu-stack prints it: its address and the function it names
// ("" when it names none).
struct EuStackFrame {
    uint64_t address = 0;
    std::string name;
};

// eu-stack's frames of every thread of the process, by thread id, with
// their names.
inline std::map<long, std::vector<EuStackFrame>> EuStackNamedFrames(int pid, std::string* output = nullptr) {
    const qltest::CommandResult result = qltest::runCommand({"eu-stack", "-p", std::to_string(pid)});
    if (output) *output = result.out + result.err;
    std::map<long, std::vector<EuStackFrame>> frames;
    std::istringstream lines(result.out);
    std::string line;
    long thread = -1;
    while (std::getline(lines, line)) {
        if (line.compare(0, 4, "TID ") == 0) {
            thread = std::strtol(line.c_str() + 4, nullptr, 10);
            frames[thread];
        } else if (line.compare(0, 1, "#") == 0 && thread >= 0) {
            // "#N  0x<address> <name>"
            std::istringstream words(line);
            std::string number, address, name;
            words >> number >> address;
            std::getline(words, name);
            const std::size_t first = name.find_first_not_of(' ');
            EuStackFrame frame;
            frame.address = std::strtoull(address.c_str(), nullptr, 16);
            frame.name = first == std::string::npos ? std::string() : name.substr(first);
            frames[thread].push_back(frame);
        }
    }
    return frames;
}

// eu-stack's frame addresses of every thread of the process, by thread id.
inline std::map<long, std::vector<uint64_t>> EuStackFrames(int pid, std::string* output = nullptr) {
    std::map<long, std::vector<uint64_t>> frames;
    for (const auto& thread : EuStackNamedFrames(pid, output)) {
        std::vector<uint64_t>& addresses = frames[thread.first];
        for (const EuStackFrame& frame : thread.second) addresses.push_back(frame.address);
    }
    return frames;
}

// A thread whose blocked read was interrupted by a stop (a tracer's attach
// or interrupt) goes back to its system call instruction to restart it; a
// walk that stops it between that step and the call's re-entry finds its pc
// on the instruction (0f 05) rather than just after it. Both are the same
// blocked read, so comparisons of two walks taken at different moments move
// such a top frame to just after the instruction first.
inline uint64_t AfterSystemCallRestart(int pid, uint64_t pc) {
    const int fd = ::open(("/proc/" + std::to_string(pid) + "/mem").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return pc;
    unsigned char code[2] = {0, 0};
    const bool read = ::pread(fd, code, sizeof code, static_cast<off_t>(pc)) == static_cast<ssize_t>(sizeof code);
    ::close(fd);
    return read && code[0] == 0x0f && code[1] == 0x05 ? pc + 2 : pc;
}

inline std::vector<uint64_t> AfterSystemCallRestart(int pid, std::vector<uint64_t> frames) {
    if (!frames.empty()) frames[0] = AfterSystemCallRestart(pid, frames[0]);
    return frames;
}

}  // namespace qltest

#endif
