// Programs with the library preloaded, run by the tests beside the stand-in
// owner, all inside one private /dev/shm so that their queues meet only each
// other: a holder process keeps a mount namespace with a fresh tmpfs there,
// and every program the test starts enters it before it executes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "CommandResult.h"

namespace Quellora {
class QLSessionProfile;
}

namespace qltest {

class QueueNamespace {
public:
    QueueNamespace();
    ~QueueNamespace();
    QueueNamespace(const QueueNamespace&) = delete;
    QueueNamespace& operator=(const QueueNamespace&) = delete;

    // Empty when the namespace is there; otherwise why not.
    const std::string& failure() const { return failure_; }
    // Enters the namespace; for a child just before it executes.
    bool enter() const;
    // The path of a shared-memory object of the namespace, seen from outside.
    std::string shmPath(const std::string& name) const;

private:
    pid_t holder_ = -1;
    int hold_ = -1;
    int nsFd_ = -1;
    std::string failure_;
};

// A program started in the namespace with standard output on a pipe and
// standard error (the log) in a file; killed and reaped at the end.
class PreloadedProgram {
public:
    // Runs argv through the stand-in launcher with the library, or directly
    // when `preload` is false.
    PreloadedProgram(const QueueNamespace& space, const std::vector<std::string>& argv, bool preload = true,
                     const std::map<std::string, std::string>& env = {});
    ~PreloadedProgram();
    PreloadedProgram(const PreloadedProgram&) = delete;
    PreloadedProgram& operator=(const PreloadedProgram&) = delete;

    pid_t pid() const { return pid_; }
    // The next line of standard output (the logging's notes skipped), empty
    // when none comes in time.
    std::string readLine(std::chrono::milliseconds limit = std::chrono::seconds(30));
    // The log written so far.
    std::string log() const;
    // Waits until the log holds `text`.
    bool waitForLog(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(30)) const;
    // Waits for the program to end; false when it does not in time.
    bool wait(std::chrono::milliseconds limit = std::chrono::seconds(60));
    void kill(int signal);
    bool running();
    int status() const { return status_; }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string pending_;
    std::string logPath_;
    bool reaped_ = false;
    bool preload_ = false;
    int status_ = -1;
};

// The numbers of a line the test programs print, such as "ready 12 34":
// every word after the first.
std::vector<long> numbers(const std::string& line);

// The stand-in owner run to its end in the namespace with `steps`.
CommandResult runOwner(const QueueNamespace& space, pid_t target, const std::vector<std::string>& steps);

// The profile of a session file (its header skipped, the rest unpacked by
// gzip); false when it cannot be unpacked.
bool readSession(const std::string& file, Quellora::QLSessionProfile& profile);

// How many samples pass through each function of `program` (a program
// linked at a fixed address), as nm places them. Every frame inside the
// program's text must lie in a function nm names.
std::map<std::string, int> samplesThrough(const Quellora::QLSessionProfile& profile, const std::string& program);

// The sanitizer runtimes the preload list must start with ("" without).
std::string preloadPrefix();

// Why a program built without the sanitizer cannot run here with those
// runtimes preloaded (they crash some); empty when it can, or when there
// are none.
std::string plainProgramsFailWithPrefix();

}  // namespace qltest
