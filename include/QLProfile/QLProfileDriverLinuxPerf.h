// The profiling driver of the perf back end: whether recording through the
// Linux perf tool can work on this machine, what such a recording can do
// (its capability record and event list), and how the tool is to be called
// (its path, whether "record" takes event filters or needs "-f", and which of
// perf's events stands for the session's trigger event). It loads nothing
// into the kernel: loading mounts debugfs when needed and reads "perf list".
//
// One object per process (defaultDriver). No lock of its own: the first
// defaultDriver call, load, init and unload are made by one thread at a time;
// the recorder's queries only read members written before. The identity
// switches hold QLEffectiveUser's process-wide lock while they last.
#ifndef QLPROFILE_QLPROFILEDRIVERLINUXPERF_H
#define QLPROFILE_QLPROFILEDRIVERLINUXPERF_H

#include "QLProfile/QLProfileExport.h"

#include <string>
#include <vector>

#include <boost/shared_ptr.hpp>

#include "QLProfile/QLPerfMonEventId.h"
#include "QLProfile/QLProfileDriver.h"

namespace Quellora {

class QLPROFILE_EXPORT QLProfileDriverLinuxPerf : public QLProfileDriver {
public:
    // The directories perf is taken from; it runs as root, so never from a
    // directory of the caller's PATH.
    static const std::vector<std::string>& perfSearchDirectories();

    // The process-wide driver, made on the first call (which searches for
    // perf and runs its "--version").
    static boost::shared_ptr<QLProfileDriverLinuxPerf>& defaultDriver();

    ~QLProfileDriverLinuxPerf() override;

    // perf found and working, the kernel offering perf events, and a kernel
    // release of 2.6.34 or later (or Red Hat Enterprise Linux 6), unless the
    // environment switches say otherwise. Computed anew on each call.
    bool isAvailable() const override;
    // Marks the driver loaded and initialises it; the arguments are ignored.
    bool load(const std::vector<std::string>& arguments) override;
    // Fills the capability record, mounts debugfs when needed and reads
    // perf's event list; once per load.
    bool init() override;
    // Nothing to program: each answers isLoaded().
    bool setup() override;
    bool shutdown() override;
    // Back to the constructed state; perf and debugfs stay as they are.
    bool unload() override;
    bool isLoaded() const override;
    // The shared checks, then the machine checks.
    void getEnvironmentErrors(QLErrorManager& manager, bool append) const override;
    void getConfigErrors(QLErrorManager& manager, bool append) const override;
    // The base's texts: this driver has no ids of its own.
    bool getErrorMessage(std::ostream& os, const std::string& errorId) const override;
    bool getWarningMessage(std::ostream& os, const std::string& warningId) const override;

    // Empty when perf was not found or did not run.
    virtual const std::string& perfBinaryPath() const;
    // "record" takes "--filter" (kernel 2.6.33 or later).
    virtual bool isFilterSupported() const;
    // "record" needs "-f" (kernel older than 2.6.36).
    virtual bool needsForceOverwriteFlag() const;
    // perf's event for the configuration's trigger event: the mapped perf
    // event for a built-in id (null when perf lists none), any other id
    // unchanged; the null id without a configuration.
    virtual const QLPerfMonEventId& triggerEvent() const;

    // What a kernel release decides.
    struct KernelGates {
        bool filterSupported;            // 2.6.33 or later
        bool forceOverwriteNeeded;       // older than 2.6.36
        bool perfReliable;               // 2.6.34 or later
        bool osTimeCallstacksSupported;  // 2.6.38 or later
    };
    static KernelGates _kernelGates(const std::string& release);
    // The version test of isAvailable: a reliable kernel, the check switched
    // off, or Red Hat Enterprise Linux 6.
    static bool _kernelVersionAccepted(const KernelGates& gates, bool versionCheckDisabled, bool isRHEL6);
    // Whether some debugfs is mounted, from /proc/mounts.
    static bool _isDebugfsMounted();
    // The same test on a file in the format of /proc/mounts: some line, not
    // a "#" comment, of the mount-table shape whose type is "debugfs".
    static bool _debugfsListedIn(const std::string& mountsFile);
    // The environment switches, read when the library was loaded.
    static bool disabledByEnvironment();
    static bool versionCheckDisabled();

    // The built-in events as perf named them (null ids until init finds them).
    const QLPerfMonEventId& cyclesPerfEvent() const { return cyclesEvent; }
    const QLPerfMonEventId& instructionsPerfEvent() const { return instructionsEvent; }
    const QLPerfMonEventId& cacheMissesPerfEvent() const { return cacheMissesEvent; }
    const QLPerfMonEventId& branchesPerfEvent() const { return branchesEvent; }
    const QLPerfMonEventId& branchMissesPerfEvent() const { return branchMissesEvent; }
    bool isInitialised() const { return initialized; }

protected:
    // Searches for perf and takes the kernel-release gates; only
    // defaultDriver builds the driver.
    explicit QLProfileDriverLinuxPerf(const std::string& identifier);

private:
    bool _mountDebugfs();
    bool _loadEvents();

    std::string perfPath;
    bool filterSupported;
    bool forceOverwriteNeeded;
    QLPerfMonEventId cyclesEvent;
    QLPerfMonEventId instructionsEvent;
    QLPerfMonEventId cacheMissesEvent;
    QLPerfMonEventId branchesEvent;
    QLPerfMonEventId branchMissesEvent;
    bool loaded;
    bool initialized;
};

}  // namespace Quellora

#endif
