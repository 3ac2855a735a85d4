// Runs other programs: finds an executable by name, starts it as a child in a
// working directory without a shell, optionally waits for it, and tells
// observers when a child of the process ends.
#ifndef QLCORE_QLPROCESSMANAGER_H
#define QLCORE_QLPROCESSMANAGER_H

#include "QLCore/QLCoreExport.h"

#include <signal.h>

#include <string>
#include <vector>

#include "QLCore/QLBoostConfig.h"
#include <boost/noncopyable.hpp>

#include "QLCore/QLDelegate.h"

namespace Quellora {

class QLCORE_EXPORT QLProcessManager : private boost::noncopyable {
public:
    // The process-wide manager, made on first use.
    static QLProcessManager& defaultManager();

    QLProcessManager();
    virtual ~QLProcessManager();

    // A name holding "/" is a path; any other name is looked up on PATH
    // (absolute entries only). True with the executable's path, or false with
    // an empty path.
    bool findExe(const std::string& name, std::string& path) const;

    // Starts `path` with `arguments` (the program itself excluded) in
    // `workingDirectory` and returns the child's process id once the child
    // runs the program or has failed to (then it exits with 255), or -1.
    // Every "%PID%" in an argument becomes the child's process id.
    int spawn(const std::string& path, const std::vector<std::string>& arguments, const std::string& workingDirectory);
    // The same, the program also getting the given descriptors, open here
    // (typically close-on-exec), under their numbers.
    int spawn(const std::string& path, const std::vector<std::string>& arguments, const std::string& workingDirectory,
              const std::vector<int>& handedDescriptors);

    // spawn, then wait: the child's raw wait status, or -1.
    int run(const std::string& path, const std::vector<std::string>& arguments, const std::string& workingDirectory);
    // run with a fixed environment (a system PATH and LC_ALL=C) and only the
    // standard descriptors, whoever started the process: for programs run as
    // root on the process's behalf, which take nothing from its caller.
    int runWithFixedEnvironment(const std::string& path, const std::vector<std::string>& arguments,
                                const std::string& workingDirectory);

    // Called on the signal dispatch thread for every SIGCHLD.
    void _handleChildSignal(const siginfo_t& info);

    // Process id of the ended child, and its exit status or the number of the
    // signal that ended it.
    QLDelegate2<int, int> childExitDelegate;

    static bool debug_;
    static bool debugSpawn_;

private:
    int spawnChild(const std::string& path, const std::vector<std::string>& arguments,
                   const std::string& workingDirectory, bool fixedEnvironment,
                   const std::vector<int>& handedDescriptors);
    static int waitForChild(int pid);
};

}  // namespace Quellora

#endif
